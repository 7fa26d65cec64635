// The desktop shell's one-shot commands: outside pages, cloud projects in the
// browser, the file manager and the window. They keep no state, so the pages
// get this narrowed view of the backend instead of the whole of it.
import { backend, type Backend } from '../backend'

export type DesktopShell = Pick<
  Backend,
  | 'openExternal'
  | 'openCloudProject'
  | 'revealPhoto'
  | 'startWindowDrag'
  | 'toggleWindowMaximize'
  | 'closeWindow'
  | 'getFullscreen'
  | 'setFullscreen'
  | 'subscribe'
  | 'takePendingOpenFiles'
>

export const desktopShell: DesktopShell = backend
