import { unwrapAnswer, type ShellBridge } from './bridge'
import type { ShellWindow, WindowDragEvent } from './desktop'

const DRAG_TYPES = new Set(['enter', 'over', 'drop', 'leave'])

function dragEvent(payload: unknown): WindowDragEvent | null {
  const event = payload as { type?: unknown; paths?: unknown } | null
  if (!event || typeof event.type !== 'string' || !DRAG_TYPES.has(event.type)) return null
  const paths = Array.isArray(event.paths) ? event.paths.filter((path): path is string => typeof path === 'string') : []
  return { type: event.type as WindowDragEvent['type'], paths }
}

/** The current window through the shell bridge; a page without it sees a plain, never full-screen window. */
export function shellWindow(bridge: ShellBridge): ShellWindow {
  const win = bridge.window
  return {
    isFullscreen: async () => (win ? unwrapAnswer(await win.isFullscreen()) === true : false),
    setTheme: async (theme) => {
      await win?.setTheme(theme)
    },
    onResize: (callback) => {
      if (win) return win.onResized(callback)
      window.addEventListener('resize', callback)
      return () => window.removeEventListener('resize', callback)
    },
    startDragging: async () => {
      await win?.startDragging?.()
    },
    toggleMaximize: async () => {
      await win?.toggleMaximize?.()
    },
    onFileDrag: (callback) => {
      if (!win?.onDragDrop) return () => {}
      return win.onDragDrop((payload) => {
        const event = dragEvent(payload)
        if (event) callback(event)
      })
    },
  }
}
