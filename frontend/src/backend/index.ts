import { findShellBridge, type ShellBridge } from './bridge'
import { DesktopBackend } from './desktop'
import { shellWindow } from './shellWindow'

export type { Backend } from './desktop'
export { DesktopBackend } from './desktop'

// Without the injected bridge (a plain browser tab) there is no native side to
// talk to; every command then fails with one honest message.
const NOT_CONNECTED = 'Lumivora’s desktop program is not connected to this page.'

const disconnected: ShellBridge = {
  invoke: () => Promise.reject(NOT_CONNECTED),
  listen: () => () => {},
}

function chooseBackend(): DesktopBackend {
  const bridge = findShellBridge() ?? disconnected
  return new DesktopBackend(bridge, shellWindow(bridge))
}

/** The one adapter of the page, chosen once when this module loads. */
export const backend = chooseBackend()
