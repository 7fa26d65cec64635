// Opening the editor: the checks before (a full 360 photo, no snapshot or batch export of it,
// the share dialog let go), the native session's beginning, and the editor's own changes of the
// address (?edit=tool), which the route guard lets through.
import { nextTick } from 'vue'
import { useBatchExportStore } from '../../../stores/batchExport'
import { failureText } from '../../../stores/editor'
import type { PhotoRecord } from '../../../model/types'
import { isFull360 } from '../../../shared/photoKinds'
import { cloneDraft, cloneEditDocument, documentFromSession, normalizeDraft } from '../document/editDocument'
import { EditDocumentHistory } from '../document/editHistory'
import type { EditPreviews } from './useEditPreviews'
import { operationsJson, type EditorState } from './editorState'
import { emptyInteraction, isEditorTool, type EditorTool, type PhotoEditSessionState } from './editorTypes'
import type { EditorUndo } from './useEditorUndo'

export const BATCH_EXPORT_REFUSAL =
  'This photo is in the batch export queue. You can edit it after its export finishes.'

/** What an opening knows while it waits: whether the route is leaving the photo meanwhile. */
interface OpeningTicketData {
  leavingRoute: boolean
}

export function useEditorOpening(state: EditorState, previews: EditPreviews, undo: EditorUndo) {
  const { host, machine, store } = state
  const batchExport = useBatchExportStore()
  const inBatchExport = (photoId: string) => batchExport.activePhotoIds.has(photoId)
  let replacingQuery = false
  let openingDone: Promise<void> = Promise.resolve()

  async function replaceQuery(edit: EditorTool | null) {
    const query = { ...host.route.query }
    if (edit) query.edit = edit
    else delete query.edit
    replacingQuery = true
    try {
      await host.router.replace({ query })
    } catch {
      // A refused replacement leaves the address as it was.
    } finally {
      replacingQuery = false
    }
  }

  function refuseBatch() {
    void replaceQuery(null)
    host.showNotice({ message: BATCH_EXPORT_REFUSAL, tone: 'neutral' })
    void nextTick(host.focusEditButton)
  }

  function open(): Promise<void> {
    openingDone = runOpening()
    return openingDone
  }

  async function runOpening() {
    const photo = host.photo.value
    if (!photo || !isFull360(photo) || host.snapshotBusy() || !machine.can('opening')) return
    if (inBatchExport(photo.id)) {
      refuseBatch()
      return
    }
    if (!(await host.shareAllowsLeaving())) return
    const ticket = machine.begin<OpeningTicketData>('opening', { leavingRoute: false })
    if (!ticket) return
    state.status.value = null
    state.previewOnlyText.value = ''
    host.clearNotice()
    host.closeChrome()
    // Ends this opening when it is still the live one; false when a cancel or the viewer's end came first.
    const end = (to: 'closed' | 'failed') => {
      if (!machine.live(ticket)) return false
      if (to === 'closed') machine.close()
      else machine.finish(ticket, to)
      return true
    }
    let endedHere = false
    try {
      await batchExport.initialize()
      if (!machine.live(ticket)) return
      if (inBatchExport(photo.id)) {
        endedHere = end('closed')
        refuseBatch()
        return
      }
      const answer = (await store.begin(photo.id)) as PhotoEditSessionState
      if (!machine.live(ticket) || host.photo.value?.id !== photo.id) {
        void store.abandon(answer.id)
        endedHere = end('closed')
        return
      }
      startSession(answer, photo)
      machine.finish(ticket)
      if (!ticket.data.leavingRoute && !isEditorTool(host.route.query.edit)) await replaceQuery('adjust')
      void nextTick(host.focusPanel)
    } catch (reason) {
      if (!(endedHere = end('failed'))) return
      void replaceQuery(null)
      host.showNotice({ message: failureText(reason) || 'The editor could not be opened.', tone: 'error' })
    } finally {
      if (endedHere) void nextTick(host.focusEditButton)
    }
  }

  function startSession(answer: PhotoEditSessionState, photo: PhotoRecord) {
    const start = documentFromSession(answer)
    state.history = new EditDocumentHistory(start)
    state.session.value = answer
    undo.setDocument(state.history.state())
    state.undoList.value = []
    state.redoList.value = []
    state.gesture = null
    state.interaction.value = emptyInteraction(answer.foreignManualActive === true)
    state.documentAtBegin.value = cloneEditDocument(start)
    state.draftAtBegin.value = cloneDraft(start.tone)
    state.operationsAtBegin.value = operationsJson(start)
    previews.reset(normalizeDraft(answer.baseline?.bakedDraft), operationsJson(start))
    const maxW = answer.maximumOutputWidth ?? 0
    const maxH = answer.maximumOutputHeight ?? 0
    const width = answer.sourceWidth || photo.width || 0
    const height = answer.sourceHeight || photo.height || 0
    if (maxW > 0 && maxH > 0 && (width > maxW || height > maxH)) {
      state.previewOnlyText.value = `Preview only: full-resolution output is limited to ${maxW.toLocaleString()} × ${maxH.toLocaleString()} pixels on this device.`
    }
  }

  function cancelOpening() {
    if (!machine.cancel('opening')) return
    void replaceQuery(null)
    void nextTick(host.focusEditButton)
    host.announce('Editor opening cancelled.')
  }

  /** The route is about to leave (or stay on) the photo while the editor opens: wait for the opening. */
  async function settleOpening(leavingRoute: boolean) {
    const ticket = machine.current<OpeningTicketData>('opening')
    if (!ticket) return
    ticket.data.leavingRoute = leavingRoute
    await openingDone
  }

  return {
    open,
    cancelOpening,
    replaceQuery,
    settleOpening,
    openingDone: () => openingDone,
    replacingQuery: () => replacingQuery,
  }
}
