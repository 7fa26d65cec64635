// The figures the tone sliders show beside them.
import type { AdjustmentControl, MasterSection, PhotoEditDraft } from '../document/editDocument'

export function signedText(value: number, decimals: number): string {
  if (value === 0) return decimals ? (0).toFixed(decimals) : '0'
  const text = Math.abs(value).toFixed(decimals)
  return `${value > 0 ? '+' : '-'}${text}`
}

export const controlText = (draft: PhotoEditDraft, control: AdjustmentControl) =>
  signedText(draft.adjustments[control.key], control.key === 'exposure' ? 2 : 0)

export function masterText(draft: PhotoEditDraft, section: MasterSection): string {
  const v = draft.sectionIntensities[section]
  return v === 0 ? 'Neutral' : signedText(v, 0)
}
