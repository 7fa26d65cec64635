// The editor's whole non-destructive recipe of one photo: the tone draft, the
// markup layers and the removal operations. Every document passes through
// `normalizeEditDocument` before it is kept, so histories compare like with like;
// the native side validates again and owns the user's error messages.
import {
  TONE_SECTIONS,
  TONE_VALUES,
  type ToneAdjustments,
  type ToneKey,
  type ToneSectionKey,
} from '../tone/toneAdjustments'
import type { PhotoSpatialOperation } from '../../../model/types'

export type AdjustmentKey = ToneKey
export const ADJUSTMENT_KEYS: readonly AdjustmentKey[] = TONE_VALUES.map((value) => value.key)
export type PhotoEditAdjustments = ToneAdjustments

export type SectionId = ToneSectionKey
export type MasterSection = 'light' | 'color'

export interface AdjustmentControl {
  key: AdjustmentKey
  label: string
  min: number
  max: number
  step: number
  neutral: number
}
export interface EditSection {
  id: SectionId
  label: string
  controls: AdjustmentControl[]
}

const valuesOf = (section: SectionId) => TONE_VALUES.filter((value) => value.section === section)

export const EDIT_SECTIONS: readonly EditSection[] = TONE_SECTIONS.map((section) => ({
  id: section.key,
  label: section.label,
  controls: valuesOf(section.key).map(({ key, label, min, max, step, neutral }) => ({
    key,
    label,
    min,
    max,
    step,
    neutral,
  })),
}))

export const ADJUSTMENT_CONTROLS: ReadonlyMap<AdjustmentKey, AdjustmentControl> = new Map(
  EDIT_SECTIONS.flatMap((section) => section.controls).map((c) => [c.key, c]),
)

export const MASTER_SECTIONS: readonly MasterSection[] = ['light', 'color']
export const SECTION_KEYS: Record<MasterSection, readonly AdjustmentKey[]> = {
  light: valuesOf('light').map((value) => value.key),
  color: valuesOf('color').map((value) => value.key),
}

interface Anchor {
  intensity: number
  values: Partial<Record<AdjustmentKey, number>>
}
const light = (
  brilliance: number,
  exposure: number,
  highlights: number,
  shadows: number,
  brightness: number,
  contrast: number,
  blackPoint: number,
) => ({ brilliance, exposure, highlights, shadows, brightness, contrast, blackPoint })

export const SECTION_MODEL_VERSION = 'section-master-v1'
export const SECTION_ANCHORS: Record<MasterSection, readonly Anchor[]> = {
  light: [
    { intensity: -100, values: light(-45, -0.7, 35, -48, -24, -18, 0) },
    { intensity: -50, values: light(-22, -0.3, 16, -22, -10, -8, 0) },
    { intensity: 0, values: light(0, 0, 0, 0, 0, 0, 0) },
    { intensity: 50, values: light(28, 0.18, -20, 24, 10, 8, 4) },
    { intensity: 100, values: light(55, 0.38, -42, 50, 22, 18, 10) },
  ],
  color: [
    { intensity: -100, values: { saturation: -65, vibrance: -45 } },
    { intensity: -50, values: { saturation: -32, vibrance: -22 } },
    { intensity: 0, values: { saturation: 0, vibrance: 0 } },
    { intensity: 50, values: { saturation: 18, vibrance: 28 } },
    { intensity: 100, values: { saturation: 38, vibrance: 58 } },
  ],
}

export const HISTORY_DEPTH = 100

export interface PhotoEditSectionIntensities {
  light: number
  color: number
}
export interface PhotoEditDraft {
  adjustments: PhotoEditAdjustments
  sectionIntensities: PhotoEditSectionIntensities
  autoApplied: boolean
}

export interface PhotoMarkupPlacement {
  ath: number
  atv: number
  angularWidthDegrees: number
  aspectRatio: number
  rotationXDegrees?: number
  rotationYDegrees?: number
  rollDegrees: number
}
export interface PhotoMarkupTextStyle {
  color: string
  backgroundColor: string
  fontWeight: 400 | 600
  alignment: 'left' | 'center' | 'right'
}
interface MarkupCommon {
  id: string
  assetId: string
  placement: PhotoMarkupPlacement
  opacity: number
  zIndex: number
  hidden: boolean
  locked: boolean
  label: string
}
export interface PhotoTextMarkup extends MarkupCommon {
  kind: 'text'
  text: string
  style: PhotoMarkupTextStyle
}
export interface PhotoImageMarkup extends MarkupCommon {
  kind: 'image'
  intrinsicWidth: number
  intrinsicHeight: number
}
export interface PhotoIconMarkup extends MarkupCommon {
  kind: 'icon'
  iconId: string
  color: string
  backgroundColor: string
}
export type PhotoMarkupItem = PhotoTextMarkup | PhotoImageMarkup | PhotoIconMarkup
export interface PhotoMarkupDocument {
  version: 1
  items: PhotoMarkupItem[]
}

// The removal operations are the native record as the bridge declares it.
export type { PhotoSpatialOperation, PhotoSpatialPlacement } from '../../../model/types'

export interface PhotoEditDocument {
  version: 1
  tone: PhotoEditDraft
  markups: PhotoMarkupDocument
  spatialOperations: PhotoSpatialOperation[]
}

/** What the editor reads of a native edit session to find its document. */
export interface EditSessionDocumentSource {
  document?: unknown
  draft?: unknown
  adjustments?: unknown
  autoApplied?: unknown
}

const record = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' ? (value as Record<string, unknown>) : {}
const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '')
// What the user typed, spaces and all: trimmed only when the text is kept (keptMarkupItem).
const typed = (value: unknown) => (typeof value === 'string' ? value : '')
const defaultLabel = (kind: unknown) => (kind === 'image' ? 'Image markup' : `${String(kind).toLowerCase()} markup`)
const orDefault = (value: unknown, fallback: string) => text(value) || fallback
const bounded = (value: unknown, low: number, high: number, fallback: number) =>
  isFiniteNumber(value) ? clamp(value, low, high) : fallback
const boundedInteger = (value: unknown, low: number, high: number, fallback: number) =>
  isFiniteNumber(value) ? clamp(Math.round(value), low, high) : fallback
const noNegativeZero = (value: number) => value + 0

/** Folds an angle into [-180, 180): 180 becomes -180, 190 becomes -170. */
export function foldDegrees(value: unknown): number {
  if (!isFiniteNumber(value)) return 0
  return noNegativeZero(((((value + 180) % 360) + 360) % 360) - 180)
}

const decimalsOf = (step: number) => {
  const [, fraction = ''] = String(step).split('.')
  return fraction.length
}

export function clampAdjustment(key: string, value: unknown): number {
  const c = ADJUSTMENT_CONTROLS.get(key as AdjustmentKey)
  if (!c) return 0
  if (!isFiniteNumber(value)) return c.neutral
  const clamped = clamp(value, c.min, c.max)
  const snapped = Math.round((clamped - c.min) / c.step) * c.step + c.min
  return noNegativeZero(Number(snapped.toFixed(decimalsOf(c.step))))
}

export function normalizeAdjustments(adjustments: unknown): PhotoEditAdjustments {
  const a = record(adjustments)
  return Object.fromEntries(
    ADJUSTMENT_KEYS.map((key) => [key, clampAdjustment(key, a[key])]),
  ) as unknown as PhotoEditAdjustments
}

export const clampSectionIntensity = (value: unknown) =>
  isFiniteNumber(value) ? noNegativeZero(Math.round(clamp(value, -100, 100))) : 0

export function newDraft(adjustments?: unknown, autoApplied = false): PhotoEditDraft {
  return {
    adjustments: normalizeAdjustments(adjustments),
    sectionIntensities: { light: 0, color: 0 },
    autoApplied: autoApplied === true,
  }
}

export function normalizeDraft(draft: unknown): PhotoEditDraft {
  const d = record(draft)
  const intensities = record(d.sectionIntensities)
  return {
    adjustments: normalizeAdjustments(d.adjustments),
    sectionIntensities: {
      light: clampSectionIntensity(intensities.light),
      color: clampSectionIntensity(intensities.color),
    },
    autoApplied: d.autoApplied === true,
  }
}

export function draftFromSession(session: EditSessionDocumentSource): PhotoEditDraft {
  return session.draft ? normalizeDraft(session.draft) : newDraft(session.adjustments, session.autoApplied === true)
}

export function draftsEqual(a: PhotoEditDraft, b: PhotoEditDraft): boolean {
  return (
    a.autoApplied === b.autoApplied &&
    ADJUSTMENT_KEYS.every((key) => a.adjustments[key] === b.adjustments[key]) &&
    a.sectionIntensities.light === b.sectionIntensities.light &&
    a.sectionIntensities.color === b.sectionIntensities.color
  )
}

export const isNeutralDraft = (draft: PhotoEditDraft) => draftsEqual(normalizeDraft(draft), newDraft())

/** The tone still to apply over a picture that already contains `baked`, in the engine's wider domain. */
export function engineDelta(current: PhotoEditAdjustments, baked: PhotoEditAdjustments): PhotoEditAdjustments {
  // A difference of two slider positions spans the slider's width either way, on its steps.
  const delta = (key: AdjustmentKey) => {
    const d = current[key] - baked[key]
    if (!Number.isFinite(d)) return 0
    const c = ADJUSTMENT_CONTROLS.get(key)!
    const width = c.max - c.min
    const decimals = decimalsOf(c.step)
    const scale = 10 ** decimals
    return noNegativeZero(Number((Math.round(clamp(d, -width, width) * scale) / scale).toFixed(decimals)))
  }
  return Object.fromEntries(ADJUSTMENT_KEYS.map((key) => [key, delta(key)])) as unknown as PhotoEditAdjustments
}

export function sectionValues(section: MasterSection, intensity: unknown): Partial<Record<AdjustmentKey, number>> {
  const n = clampSectionIntensity(intensity)
  const anchors = SECTION_ANCHORS[section]
  const exact = anchors.find((anchor) => anchor.intensity === n)
  const values: Partial<Record<AdjustmentKey, number>> = {}
  if (exact) {
    for (const key of SECTION_KEYS[section]) values[key] = clampAdjustment(key, exact.values[key] ?? 0)
    return values
  }
  const r = anchors.findIndex((anchor) => anchor.intensity > n)
  const lower = anchors[Math.max(0, r - 1)]
  const upper = anchors[Math.max(1, r)]
  const t = (n - lower.intensity) / (upper.intensity - lower.intensity)
  for (const key of SECTION_KEYS[section]) {
    const a = lower.values[key] ?? 0
    const b = upper.values[key] ?? 0
    values[key] = clampAdjustment(key, a + (b - a) * t)
  }
  return values
}

/** Moves a section master: each key keeps its offset from the curve at the base's intensity. */
export function applySectionIntensity(
  draft: PhotoEditDraft,
  section: MasterSection,
  intensity: unknown,
  base: PhotoEditDraft = draft,
): PhotoEditDraft {
  const o = clampSectionIntensity(intensity)
  const target = sectionValues(section, o)
  const start = sectionValues(section, base.sectionIntensities[section])
  const adjustments = { ...draft.adjustments }
  for (const key of SECTION_KEYS[section]) {
    adjustments[key] = clampAdjustment(key, base.adjustments[key] + (target[key] ?? 0) - (start[key] ?? 0))
  }
  return {
    adjustments,
    sectionIntensities: { ...draft.sectionIntensities, [section]: o },
    autoApplied: draft.autoApplied,
  }
}

/** The master positions that best explain given adjustments (closest point on the anchor polyline). */
export function estimateSectionIntensities(adjustments: unknown): PhotoEditSectionIntensities {
  const a = normalizeAdjustments(adjustments)
  const estimate = (section: MasterSection) => {
    const keys = SECTION_KEYS[section]
    const width = (key: AdjustmentKey) => {
      const c = ADJUSTMENT_CONTROLS.get(key)!
      return c.max - c.min
    }
    const anchors = SECTION_ANCHORS[section]
    let best = { intensity: 0, error: Number.POSITIVE_INFINITY }
    for (let i = 0; i + 1 < anchors.length; i += 1) {
      const [from, to] = [anchors[i], anchors[i + 1]]
      const scaled = keys.map((key) => ({
        v: a[key] / width(key),
        a: (from.values[key] ?? 0) / width(key),
        b: (to.values[key] ?? 0) / width(key),
      }))
      const denominator = scaled.reduce((sum, s) => sum + (s.b - s.a) ** 2, 0)
      const d =
        denominator === 0 ? 0 : clamp(scaled.reduce((sum, s) => sum + (s.v - s.a) * (s.b - s.a), 0) / denominator, 0, 1)
      const error = scaled.reduce((sum, s) => sum + (s.v - (s.a + (s.b - s.a) * d)) ** 2, 0)
      const intensity = from.intensity + (to.intensity - from.intensity) * d
      if (error < best.error || (error === best.error && Math.abs(intensity) < Math.abs(best.intensity)))
        best = { intensity, error }
    }
    return clampSectionIntensity(best.intensity)
  }
  return { light: estimate('light'), color: estimate('color') }
}

const MARKUP_ALIGNMENTS = ['left', 'center', 'right'] as const

function normalizePlacement(value: unknown): PhotoMarkupPlacement {
  const p = record(value)
  return {
    ath: foldDegrees(p.ath),
    atv: noNegativeZero(bounded(p.atv, -85, 85, 0)),
    angularWidthDegrees: bounded(p.angularWidthDegrees, 0.1, 120, 12),
    aspectRatio: bounded(p.aspectRatio, 0.01, 100, 1),
    rotationXDegrees: bounded(p.rotationXDegrees, -180, 180, 0),
    rotationYDegrees: bounded(p.rotationYDegrees, -180, 180, 0),
    rollDegrees: foldDegrees(p.rollDegrees),
  }
}

export function normalizeMarkupItem(value: unknown): PhotoMarkupItem {
  const item = record(value)
  const kind = item.kind as PhotoMarkupItem['kind']
  const label = typeof item.label === 'string' ? item.label : defaultLabel(kind)
  const common: MarkupCommon = {
    id: text(item.id),
    assetId: text(item.assetId),
    placement: normalizePlacement(item.placement),
    opacity: bounded(item.opacity, 0, 1, 1),
    zIndex: noNegativeZero(boundedInteger(item.zIndex, -32768, 32767, 0)),
    hidden: item.hidden === true,
    locked: item.locked === true,
    label,
  }
  if (kind === 'text') {
    const style = record(item.style)
    const alignment = MARKUP_ALIGNMENTS.find((a) => a === style.alignment) ?? 'center'
    return {
      ...common,
      kind,
      text: typed(item.text),
      style: {
        color: orDefault(style.color, '#ffffff'),
        backgroundColor: orDefault(style.backgroundColor, 'transparent'),
        fontWeight: style.fontWeight === 600 ? 600 : 400,
        alignment,
      },
    }
  }
  if (kind === 'image') {
    return {
      ...common,
      kind,
      intrinsicWidth: boundedInteger(item.intrinsicWidth, 1, 65535, 1),
      intrinsicHeight: boundedInteger(item.intrinsicHeight, 1, 65535, 1),
    }
  }
  return {
    ...common,
    kind,
    iconId: item.iconId as string,
    color: orDefault(item.color, '#ffffff'),
    backgroundColor: orDefault(item.backgroundColor, 'transparent'),
  }
}

/** A layer as it is kept once typing ends: its texts trimmed, an empty name back to the default. */
export function keptMarkupItem(item: PhotoMarkupItem): PhotoMarkupItem {
  const label = item.label.trim() || defaultLabel(item.kind)
  if (item.kind === 'text') return { ...item, label, text: item.text.trim() }
  return { ...item, label }
}

export function normalizeSpatialOperation(value: unknown): PhotoSpatialOperation {
  const op = record(value)
  const p = record(op.placement)
  const size = record(p.outputSize)
  return {
    id: text(op.id),
    kind: op.kind as string,
    assetId: text(op.assetId),
    maskAssetId: text(op.maskAssetId),
    placement: {
      centerAth: foldDegrees(p.centerAth),
      centerAtv: noNegativeZero(bounded(p.centerAtv, -90, 90, 0)),
      horizontalFov: bounded(p.horizontalFov, 1, 180, 90),
      roll: foldDegrees(p.roll),
      outputSize: { width: boundedInteger(size.width, 1, 16384, 1), height: boundedInteger(size.height, 1, 16384, 1) },
    },
    engineVersion: text(op.engineVersion),
    projectionVersion: text(op.projectionVersion),
    parentOperationHash: text(op.parentOperationHash),
    modelChecksum: text(op.modelChecksum),
    createdAt: text(op.createdAt),
  }
}

export function newEditDocument(draft: PhotoEditDraft = newDraft()): PhotoEditDocument {
  return { version: 1, tone: normalizeDraft(draft), markups: { version: 1, items: [] }, spatialOperations: [] }
}

export function normalizeEditDocument(doc: unknown): PhotoEditDocument {
  const d = record(doc)
  const items = record(d.markups).items
  const operations = d.spatialOperations
  return {
    version: 1,
    tone: normalizeDraft(d.tone),
    markups: { version: 1, items: Array.isArray(items) ? items.map(normalizeMarkupItem) : [] },
    spatialOperations: Array.isArray(operations) ? operations.map(normalizeSpatialOperation) : [],
  }
}

const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

export function cloneEditDocument(doc: PhotoEditDocument): PhotoEditDocument {
  return { ...deepCopy(doc), version: 1 }
}

export const cloneDraft = (draft: PhotoEditDraft): PhotoEditDraft => deepCopy(draft)
export const cloneMarkupItem = <T extends PhotoMarkupItem>(item: T): T => deepCopy(item)

export function documentFromSession(session: EditSessionDocumentSource): PhotoEditDocument {
  return session.document ? normalizeEditDocument(session.document) : newEditDocument(draftFromSession(session))
}

const PLACEMENT_KEYS = ['ath', 'atv', 'angularWidthDegrees', 'aspectRatio', 'rollDegrees'] as const

function placementsEqual(a: PhotoMarkupPlacement, b: PhotoMarkupPlacement) {
  return (
    PLACEMENT_KEYS.every((key) => a[key] === b[key]) &&
    (a.rotationXDegrees ?? 0) === (b.rotationXDegrees ?? 0) &&
    (a.rotationYDegrees ?? 0) === (b.rotationYDegrees ?? 0)
  )
}

export function markupItemsEqual(a: PhotoMarkupItem, b: PhotoMarkupItem): boolean {
  const common =
    a.kind === b.kind &&
    a.id === b.id &&
    a.assetId === b.assetId &&
    placementsEqual(a.placement, b.placement) &&
    a.opacity === b.opacity &&
    a.zIndex === b.zIndex &&
    a.hidden === b.hidden &&
    a.locked === b.locked &&
    a.label === b.label
  if (!common) return false
  if (a.kind === 'text' && b.kind === 'text') {
    return (
      a.text === b.text &&
      a.style.color === b.style.color &&
      a.style.backgroundColor === b.style.backgroundColor &&
      a.style.fontWeight === b.style.fontWeight &&
      a.style.alignment === b.style.alignment
    )
  }
  if (a.kind === 'image' && b.kind === 'image')
    return a.intrinsicWidth === b.intrinsicWidth && a.intrinsicHeight === b.intrinsicHeight
  if (a.kind === 'icon' && b.kind === 'icon')
    return a.iconId === b.iconId && a.color === b.color && a.backgroundColor === b.backgroundColor
  return true
}

const OPERATION_TEXTS = [
  'id',
  'kind',
  'assetId',
  'maskAssetId',
  'engineVersion',
  'projectionVersion',
  'parentOperationHash',
  'modelChecksum',
  'createdAt',
] as const

export function spatialOperationsEqual(a: PhotoSpatialOperation, b: PhotoSpatialOperation): boolean {
  const p = a.placement
  const q = b.placement
  return (
    OPERATION_TEXTS.every((key) => a[key] === b[key]) &&
    p.centerAth === q.centerAth &&
    p.centerAtv === q.centerAtv &&
    p.horizontalFov === q.horizontalFov &&
    p.roll === q.roll &&
    p.outputSize.width === q.outputSize.width &&
    p.outputSize.height === q.outputSize.height
  )
}

export function documentsEqual(a: PhotoEditDocument, b: PhotoEditDocument): boolean {
  return (
    draftsEqual(a.tone, b.tone) &&
    a.markups.items.length === b.markups.items.length &&
    a.spatialOperations.length === b.spatialOperations.length &&
    a.markups.items.every((item, i) => markupItemsEqual(item, b.markups.items[i])) &&
    a.spatialOperations.every((op, i) => spatialOperationsEqual(op, b.spatialOperations[i]))
  )
}

export type MarkupItemPatch = Partial<Omit<PhotoTextMarkup, 'placement' | 'style' | 'kind'>> &
  Partial<Omit<PhotoImageMarkup, 'placement' | 'kind'>> &
  Partial<Omit<PhotoIconMarkup, 'placement' | 'kind'>> & {
    placement?: Partial<PhotoMarkupPlacement>
    style?: Partial<PhotoMarkupTextStyle>
  }

export function patchMarkupItem(item: PhotoMarkupItem, patch: MarkupItemPatch): PhotoMarkupItem {
  const { placement, style, ...fields } = patch
  const merged: Record<string, unknown> = { ...cloneMarkupItem(item), ...fields, kind: item.kind }
  const p = placement ?? {}
  merged.placement = {
    ...item.placement,
    ...p,
    rotationXDegrees: p.rotationXDegrees ?? item.placement.rotationXDegrees ?? 0,
    rotationYDegrees: p.rotationYDegrees ?? item.placement.rotationYDegrees ?? 0,
  }
  if (item.kind === 'text') merged.style = { ...item.style, ...(style ?? {}) }
  return normalizeMarkupItem(merged)
}
