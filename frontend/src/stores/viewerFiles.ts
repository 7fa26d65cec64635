// The viewers' one-shot file commands: snapshots, panorama and video exports, and showing the
// saved file. They keep no state, so the viewers get this narrowed view of the backend.
import { backend, type Backend } from '../backend'
import type { ExportBackend } from '../video/videoExport'

export type ViewerFiles = Pick<
  Backend,
  'saveSnapshot' | 'revealSnapshot' | 'exportPanorama' | 'exportPanoramas' | 'chooseVideoExport'
> &
  ExportBackend

export const viewerFiles: ViewerFiles = backend
