import { desktopShell } from '../commands/desktopCommands'

// Presses on controls inside a drag region act on the control, not the window.
const INTERACTIVE = 'a, button, input, select, textarea, [role="button"], [data-no-drag]'

function fromRegionItself(event: MouseEvent): boolean {
  return event.button === 0 && !(event.target as Element | null)?.closest(INTERACTIVE)
}

export function onDragRegionPress(event: MouseEvent): void {
  if (!fromRegionItself(event) || event.detail > 1) return
  desktopShell.startWindowDrag().catch((error) => console.warn('[shell] window drag', { error: String(error) }))
}

export function onDragRegionDoubleClick(event: MouseEvent): void {
  if (!fromRegionItself(event)) return
  desktopShell
    .toggleWindowMaximize()
    .catch((error) => console.warn('[shell] window maximize', { error: String(error) }))
}
