// Auto (one analysis whose answer becomes one undo step), reset to the original and compare.
import { failureText } from '../../../stores/editor'
import {
  ADJUSTMENT_KEYS,
  cloneDraft,
  cloneEditDocument,
  documentFromSession,
  newDraft,
  newEditDocument,
  normalizeDraft,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import type { EditPreviews } from './useEditPreviews'
import { copy, operationsJson, setStatus, type EditorState } from './editorState'
import { emptyInteraction, type PhotoEditInteractionState, type PhotoEditSessionState } from './editorTypes'
import type { EditorUndo } from './useEditorUndo'

export function useEditorAuto(state: EditorState, previews: EditPreviews, undo: EditorUndo) {
  const { machine, session } = state

  async function runAuto() {
    const current = session.value
    if (!current || !machine.can('auto')) return
    const ticket = machine.begin('auto')
    undo.commitGesture()
    const generation = previews.newFilmstripGeneration()
    const documentBefore = cloneEditDocument(state.document.value)
    const interactionBefore = copy(state.interaction.value)
    const previewBefore = previews.takeState()
    setStatus(state, 'Analyzing tone and color across the panorama…', 'neutral')
    try {
      const loading = previews.filmstripLoadsSettled()
      if (loading) {
        await loading
        if (!machine.live(ticket)) return
      }
      const answer = (await state.store.applyAuto(current.id, {
        draft: cloneDraft(documentBefore.tone),
        interaction: interactionBefore,
        filmstripGeneration: generation,
      })) as PhotoEditSessionState
      const live = session.value
      if (
        !machine.live(ticket) ||
        !live ||
        answer.id !== live.id ||
        answer.sourceFingerprint !== current.sourceFingerprint
      )
        return
      applyAnswer(answer, live, { documentBefore, interactionBefore, previewBefore })
    } catch (reason) {
      if (!machine.finish(ticket)) return
      setStatus(
        state,
        failureText(reason) || 'Auto could not analyze this panorama. Your current adjustments are unchanged.',
        'error',
      )
    } finally {
      machine.finish(ticket)
    }
  }

  function applyAnswer(
    answer: PhotoEditSessionState,
    live: PhotoEditSessionState,
    before: {
      documentBefore: PhotoEditDocument
      interactionBefore: PhotoEditInteractionState
      previewBefore: ReturnType<EditPreviews['takeState']>
    },
  ) {
    const tone = documentFromSession(answer).tone
    const next: PhotoEditDocument = { ...before.documentBefore, tone }
    session.value = { ...answer, assets: live.assets, document: live.document }
    undo.mergeAssets(answer.assets)
    if (JSON.stringify(answer.document?.spatialOperations ?? []) === operationsJson(before.documentBefore)) {
      previews.bakedDraft.value = normalizeDraft(answer.previewAsset?.bakedDraft ?? answer.baseline?.bakedDraft)
      previews.spatialSignature.value = operationsJson(before.documentBefore)
      previews.interactionSignature.value = JSON.stringify(emptyInteraction(answer.foreignManualActive === true))
    } else previews.restoreState(before.previewBefore)
    state.interaction.value = emptyInteraction(answer.foreignManualActive === true)
    undo.applyDocument(next, { gesture: false, interactionBefore: before.interactionBefore })
    setStatus(state, 'Auto applied. The controls now show its editable values.', 'success')
    previews.schedule()
  }

  function resetToOriginal(neutral: PhotoEditDraft = newDraft()) {
    if (!session.value || machine.isBusy.value) return
    previews.cancel()
    previews.newFilmstripGeneration()
    undo.beginGesture()
    if (session.value.autoReanalysisRequired) undo.touch(ADJUSTMENT_KEYS, ['light', 'color'])
    undo.applyDocument(newEditDocument(neutral))
    state.selectedMarkupId.value = null
    state.strokes.value = []
    state.removalPhase.value = 'idle'
    undo.commitGesture()
    state.showingOriginal.value = true
    setStatus(state, 'Showing the original panorama.', 'neutral')
  }

  function toggleCompare(flag: boolean) {
    if (!session.value) {
      state.comparing.value = false
      return
    }
    state.comparing.value = flag
    state.host.announce(flag ? 'Showing the original photo.' : 'Showing the edited photo.')
  }

  return { runAuto, resetToOriginal, toggleCompare }
}
