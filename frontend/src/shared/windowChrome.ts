// The chrome every full-window screen shares: the window's full-screen state, the controls that
// hide while the picture plays, and the keys read on the window.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import './windowChrome.css'

/** The window's full-screen commands; the caller hands in the desktop shell's. */
export interface FullscreenWindow {
  getFullscreen(): Promise<boolean>
  setFullscreen(fullscreen: boolean): Promise<unknown>
  subscribe(eventName: string, callback: (payload: unknown) => void): Promise<() => void>
}

export interface FullscreenOptions {
  /** The window's state could not be read or followed; the button still asks for the opposite. */
  onUnknown?: (reason: unknown, what: 'read' | 'follow') => void
  /** The window did not change; it keeps its state. */
  onToggleFailed?: (reason: unknown) => void
  /** A screen that put the window in full screen takes it out again when it goes. */
  leaveOnUnmount?: boolean
}

export function useFullscreen(shell: FullscreenWindow, options: FullscreenOptions = {}) {
  const fullscreen = ref(false)
  let startedFullscreen = false
  let stopFollowing: (() => void) | null = null
  let gone = false

  async function toggleFullscreen() {
    try {
      await shell.setFullscreen(!fullscreen.value)
      fullscreen.value = await shell.getFullscreen()
    } catch (reason) {
      options.onToggleFailed?.(reason)
    }
  }

  async function follow() {
    try {
      startedFullscreen = await shell.getFullscreen()
      if (!gone) fullscreen.value = startedFullscreen
    } catch (reason) {
      options.onUnknown?.(reason, 'read')
    }
    try {
      const stop = await shell.subscribe('window:fullscreen-changed', (payload) => {
        fullscreen.value = (payload as { fullscreen?: boolean } | null)?.fullscreen === true
      })
      if (gone) stop()
      else stopFollowing = stop
    } catch (reason) {
      options.onUnknown?.(reason, 'follow')
    }
  }

  onMounted(() => void follow())
  onBeforeUnmount(() => {
    gone = true
    stopFollowing?.()
    stopFollowing = null
    if (options.leaveOnUnmount && fullscreen.value && !startedFullscreen) shell.setFullscreen(false).catch(() => {})
  })

  return { fullscreen, toggleFullscreen }
}

export interface ChromeTimerOptions {
  hideAfterMs: number
  /** Asked when the time is up: the controls go only if this says so. */
  mayHide: () => boolean
  /** While this holds no hide is scheduled (a paused video, an open panel). */
  keepsShown?: () => boolean
}

/** Controls that hide a while after the last pointer move, and stay while the keyboard drives. */
export function useChromeTimer(options: ChromeTimerOptions) {
  const visible = ref(true)
  const keyboardInUse = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null

  function cancel() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  /** Shows the controls; `hold` keeps them until the next pointer move or key. */
  function show(hold = false) {
    visible.value = true
    cancel()
    if (hold || keyboardInUse.value || options.keepsShown?.()) return
    timer = setTimeout(() => {
      timer = null
      if (!keyboardInUse.value && options.mayHide()) visible.value = false
    }, options.hideAfterMs)
  }

  function onPointer() {
    keyboardInUse.value = false
    show()
  }

  function onKey() {
    keyboardInUse.value = true
    show(true)
  }

  onBeforeUnmount(cancel)
  return { visible, keyboardInUse, show, onPointer, onKey }
}

/** Listens to the window's keys while the component is mounted. */
export function useWindowKeys(onKey: (event: KeyboardEvent) => void) {
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}

/** How far an arrow key turns a 360° view, in degrees of yaw and pitch. */
export const ARROW_LOOKS: Readonly<Record<string, readonly [number, number]>> = {
  ArrowLeft: [-8, 0],
  ArrowRight: [8, 0],
  ArrowUp: [0, -6],
  ArrowDown: [0, 6],
}
