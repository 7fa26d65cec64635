// Exporting the edited panorama through the save dialog, with its progress and cancellation.
import { failureKind, failureText } from '../../../stores/editor'
import { cloneEditDocument, type PhotoEditDocument, type PhotoEditDraft } from '../document/editDocument'
import { suggestedExportName } from './editPreview'
import { copy, setStatus, type EditorState } from './editorState'

const EXPORT_CANCELLED = 'Export cancelled. Your editing session is still open.'

export interface ExportRequest {
  document?: PhotoEditDocument
  draft?: PhotoEditDraft
  format: 'png' | 'jpeg'
}

export function useEditorExport(
  state: EditorState,
  prepareToLeave: (tone: PhotoEditDraft, what: 'exporting') => Promise<boolean>,
) {
  const { machine, exportProgress, exportCancelling } = state

  async function exportEdited(request: ExportRequest) {
    const current = state.session.value
    if (!current || !machine.can('exporting')) return
    const tone = request.document?.tone ?? request.draft ?? state.document.value.tone
    if (!(await prepareToLeave(tone, 'exporting'))) return
    const ticket = machine.begin('exporting')
    if (!ticket) return
    exportProgress.value = 0
    exportCancelling.value = false
    setStatus(state, 'Preparing the edited panorama export…', 'neutral')
    try {
      const doc = cloneEditDocument(state.document.value)
      const path = await state.store.exportEdited({
        sessionId: current.id,
        document: doc,
        format: request.format,
        suggestedFileName: suggestedExportName(state.host.photo.value?.fileName, request.format),
        interaction: copy(state.interaction.value),
      })
      if (!machine.live(ticket)) return
      if (typeof path === 'string' && path) setStatus(state, 'Edited panorama exported successfully.', 'success')
      else setStatus(state, EXPORT_CANCELLED, 'neutral')
    } catch (reason) {
      if (!machine.live(ticket)) return
      if (exportCancelling.value || failureKind(reason) === 'cancelled') setStatus(state, EXPORT_CANCELLED, 'neutral')
      else setStatus(state, failureText(reason) || 'The edited panorama could not be exported.', 'error')
    } finally {
      machine.finish(ticket)
      exportProgress.value = null
      exportCancelling.value = false
    }
  }

  async function cancelExport() {
    const current = state.session.value
    if (!current || !machine.current('exporting') || exportCancelling.value) return
    exportCancelling.value = true
    setStatus(state, 'Cancelling the export safely…', 'neutral')
    try {
      await state.store.cancelExport(current.id)
    } catch (reason) {
      exportCancelling.value = false
      setStatus(state, failureText(reason) || 'The export could not be cancelled.', 'error')
    }
  }

  return { exportEdited, cancelExport }
}
