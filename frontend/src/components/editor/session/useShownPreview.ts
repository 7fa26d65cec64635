// What the preview on the stage was rendered from: the tone its picture contains and the
// removals and interaction it was asked for, kept to tell whether a new request would repeat it.
import { ref, shallowRef } from 'vue'
import { cloneDraft, draftsEqual, newDraft, normalizeDraft, type PhotoEditDraft } from '../document/editDocument'
import type { PreviewStateSnapshot } from './editorTypes'
import type { PreviewHost, PreviewRequest } from './useEditPreviews'
import { operationsJson } from './editorState'
import { useStagePicture } from './useStagePicture'

export function useShownPreview(host: PreviewHost) {
  const spatialSignature = ref('[]')
  const interactionSignature = ref('')
  const bakedDraft = shallowRef<PhotoEditDraft>(newDraft())
  const picture = useStagePicture(host, bakedDraft)

  function alreadyShown(target: number): boolean {
    const session = host.session.value
    const asset = session?.previewAsset
    const shownEdge = asset?.maximumEdge ?? session?.baseline?.maximumEdge ?? 0
    return (
      !!asset &&
      target <= shownEdge &&
      draftsEqual(normalizeDraft(asset.bakedDraft), host.document.value.tone) &&
      spatialSignature.value === operationsJson(host.document.value) &&
      interactionSignature.value === JSON.stringify(host.interaction.value)
    )
  }

  /** The session took the answer to `running`. */
  function recordShown(running: PreviewRequest) {
    spatialSignature.value = JSON.stringify(running.spatialOperations)
    interactionSignature.value = JSON.stringify(running.interaction)
  }

  function takeState(): PreviewStateSnapshot {
    const session = host.session.value
    return {
      preview: session?.preview ?? null,
      previewAsset: session?.previewAsset ?? null,
      previewUrl: session?.previewUrl ?? null,
      bakedDraft: cloneDraft(bakedDraft.value),
      spatialSignature: spatialSignature.value,
    }
  }

  function restoreState(state: PreviewStateSnapshot) {
    host.updateSession({ preview: state.preview, previewAsset: state.previewAsset, previewUrl: state.previewUrl })
    bakedDraft.value = cloneDraft(state.bakedDraft)
    spatialSignature.value = state.spatialSignature
  }

  /** Back to the session's baseline picture, whose removals are unknown to the editor. */
  function dropPreview() {
    const session = host.session.value
    host.updateSession({ preview: null, previewAsset: null, previewUrl: session?.baseline?.url ?? null })
    spatialSignature.value = ''
  }

  function resetShown(startDraft: PhotoEditDraft, operations: string) {
    spatialSignature.value = operations
    interactionSignature.value = ''
    bakedDraft.value = cloneDraft(startDraft)
  }

  return {
    bakedDraft,
    spatialSignature,
    interactionSignature,
    ...picture,
    alreadyShown,
    recordShown,
    takeState,
    restoreState,
    dropPreview,
    resetShown,
  }
}
