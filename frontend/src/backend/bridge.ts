// The shell injects one script before the page's own: it exposes invoke and
// listen on a global object. Everything in the page reaches the native side
// through this interface, so tests can hand the adapter a fake one.

export type InvokeBody = Record<string, unknown> | Uint8Array | ArrayBuffer

export type Unlisten = () => void

/** The shell's operations on the current window (granted to the page's main window only). */
export interface BridgeWindow {
  isFullscreen(): Promise<unknown>
  setTheme(theme: 'light' | 'dark' | null): Promise<unknown>
  onResized(callback: () => void): Unlisten | Promise<Unlisten>
  startDragging?(): Promise<unknown>
  toggleMaximize?(): Promise<unknown>
  /** Files dragged over the window, with absolute paths: {type, paths} events. */
  onDragDrop?(callback: (event: unknown) => void): Unlisten | Promise<Unlisten>
}

export interface ShellBridge {
  /** JSON argument object, or raw bytes with the command's own request headers. */
  invoke(command: string, body?: InvokeBody, headers?: Record<string, string>): Promise<unknown>
  /** Subscribe to a native event; the result ends the subscription. */
  listen(event: string, callback: (payload: unknown) => void): Unlisten | Promise<Unlisten>
  /** The served address (port and token) of a path on one of the scheme hosts. */
  schemeUrl?(scheme: string, path: string): string
  window?: BridgeWindow
  /** The deep-link service: links that started the program, and those that reach it later. */
  deepLink?: {
    getCurrent(): Promise<unknown>
    onOpenUrl(callback: (urls: unknown) => void): Unlisten | Promise<Unlisten>
  }
}

export const SHELL_BRIDGE_GLOBAL = '__LUMIVORA__'

function isBridge(value: unknown): value is ShellBridge {
  if (typeof value !== 'object' || value === null) return false
  const candidate = value as Partial<ShellBridge>
  return typeof candidate.invoke === 'function' && typeof candidate.listen === 'function'
}

export function findShellBridge(scope: object = globalThis): ShellBridge | null {
  const value = (scope as Record<string, unknown>)[SHELL_BRIDGE_GLOBAL]
  return isBridge(value) ? value : null
}

/**
 * The native side rejects with its message text; an Error is kept as it is so
 * its message and stack survive. A rejection with nothing in it gives an empty
 * message, which lets callers fall back to their own sentence.
 */
export function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason
  if (reason === null || reason === undefined) return new Error('')
  return new Error(typeof reason === 'string' ? reason : String(reason))
}

/** Answers of the form {data: x} carry x; everything else is the result itself. */
export function unwrapAnswer(answer: unknown): unknown {
  if (typeof answer === 'object' && answer !== null && 'data' in answer) {
    return (answer as { data: unknown }).data
  }
  return answer
}
