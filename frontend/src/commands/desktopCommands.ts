// The desktop's one-shot commands, for pages that need no store around them: they keep no
// state, so each page group gets a narrowed view of the backend instead of the whole of it.
import { backend, type Backend } from '../backend'
import type { ExportBackend } from '../video/videoExport'

/** Outside pages, cloud projects in the browser, the file manager and the window. */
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

/** The viewers' files: snapshots, panorama and video exports, and showing the saved file. */
export type ViewerFiles = Pick<
  Backend,
  'saveSnapshot' | 'revealSnapshot' | 'exportPanorama' | 'exportPanoramas' | 'chooseVideoExport'
> &
  ExportBackend

/** The signed-in account's cloud projects; each answer belongs to the page that asked. */
export type CloudProjects = Pick<Backend, 'listCloudProjects' | 'createProjectViewSession'>

export const desktopShell: DesktopShell = backend
export const viewerFiles: ViewerFiles = backend
export const cloudProjects: CloudProjects = backend
