// Which picture the stage shows while a photo is edited, and the tone its filter still has to
// add over it: the part of the draft the shown picture was not rendered with.
import { computed, type ShallowRef } from 'vue'
import {
  draftsEqual,
  engineDelta,
  isNeutralDraft,
  newDraft,
  normalizeAdjustments,
  normalizeDraft,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import { operationsJson } from './editorState'
import type { PreviewHost } from './useEditPreviews'

/** Whether the document is still the one the session began with. */
export const unchangedSinceBegin = (host: PreviewHost, doc: PhotoEditDocument) =>
  draftsEqual(doc.tone, host.draftAtBegin.value) && operationsJson(doc) === host.operationsAtBegin.value

/** `bakedDraft` is the tone the shown picture contains. */
export function useStagePicture(host: PreviewHost, bakedDraft: ShallowRef<PhotoEditDraft>) {
  const draft = computed(() => host.document.value.tone)
  const baselineUrl = computed(() => host.session.value?.baseline?.url ?? '')

  /** The picture the stage shows while editing; null outside the editor. */
  const sourceUrl = computed<string | null>(() => {
    const session = host.session.value
    if (!session) return null
    const original = session.originalPreviewUrl ?? ''
    if (host.comparing.value || host.showingOriginal.value) return original || null
    const doc = host.document.value
    if (unchangedSinceBegin(host, doc)) return baselineUrl.value || null
    if (isNeutralDraft(doc.tone) && doc.spatialOperations.length === 0) return original || null
    return session.previewAsset?.url || session.previewUrl || baselineUrl.value || null
  })

  /** The tone the stage's filter adds over the shown picture. */
  const stageAdjustments = computed(() => {
    if (!host.session.value) return null
    if (host.browserDemo) return normalizeAdjustments(draft.value.adjustments)
    return engineDelta(draft.value.adjustments, bakedDraft.value.adjustments)
  })
  const valueDomain = computed(() => (host.browserDemo ? 'public' : 'baked-delta') as 'public' | 'baked-delta')

  /** The stage finished loading `url`: from now on its picture contains that tone. */
  function onSourceLoaded(url: string) {
    const session = host.session.value
    if (!session) return
    if (url === session.originalPreviewUrl) bakedDraft.value = newDraft()
    else if (url === baselineUrl.value) bakedDraft.value = normalizeDraft(session.baseline?.bakedDraft)
    else if (session.previewAsset && url === session.previewAsset.url)
      bakedDraft.value = normalizeDraft(session.previewAsset.bakedDraft)
  }

  return { sourceUrl, stageAdjustments, valueDomain, onSourceLoaded }
}
