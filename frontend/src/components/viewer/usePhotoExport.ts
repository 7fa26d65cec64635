// Export of the stitched 360° photo (or every exposure of its bracket), told in the viewer's notice.
import { ref, type Ref } from 'vue'
import { failureText } from '../../shared/failureText'
import { viewerFiles } from '../../commands/desktopCommands'
import type { PhotoRecord } from '../../model/types'
import type { Tone } from './usePhotoSnapshot'

export type ViewerNotice = { message: string; tone: Tone; revealPath?: string }

export interface PhotoExportOptions {
  photo: Ref<PhotoRecord | null>
  members: () => PhotoRecord[] | undefined
  busy: () => boolean
  notify: (notice: ViewerNotice) => void
}

const lastComponent = (path: string) => path.replace(/\/+$/, '').split('/').pop() ?? path

export function usePhotoExport(options: PhotoExportOptions) {
  const exportBusy = ref(false)

  async function runExport(work: () => Promise<{ message: string; revealPath: string } | null>, fallback: string) {
    if (exportBusy.value || options.busy()) return
    exportBusy.value = true
    try {
      const saved = await work()
      if (saved) options.notify({ ...saved, tone: 'success' })
    } catch (reason) {
      options.notify({ message: failureText(reason, fallback), tone: 'error' })
    } finally {
      exportBusy.value = false
    }
  }

  function exportCurrent() {
    const current = options.photo.value
    if (!current) return
    void runExport(async () => {
      const path = await viewerFiles.exportPanorama(current.id)
      return typeof path === 'string' ? { message: `Saved ${lastComponent(path)}`, revealPath: path } : null
    }, 'The photo could not be exported.')
  }

  function exportAll() {
    const members = options.members()
    if (!members) return
    void runExport(async () => {
      const saved = (await viewerFiles.exportPanoramas(members.map((member) => member.id))) as {
        folder?: string
        files?: string[]
      } | null
      if (!saved || typeof saved.folder !== 'string' || !Array.isArray(saved.files)) return null
      const n = saved.files.length
      return {
        message: `Saved ${n} ${n === 1 ? 'photo' : 'photos'} to “${lastComponent(saved.folder)}”`,
        revealPath: saved.files[0] ?? saved.folder,
      }
    }, 'The photos could not be exported.')
  }

  /** Shows the saved file; a failure replaces the notice, unannounced. */
  async function reveal(path: string, show: (notice: ViewerNotice) => void) {
    try {
      await viewerFiles.revealSnapshot(path)
    } catch (reason) {
      show({ message: failureText(reason, 'The file could not be shown.'), tone: 'error' })
    }
  }

  return { exportBusy, exportCurrent, exportAll, reveal }
}
