// Which picture the stage shows while a photo is edited, and the native previews
// behind it: requested by generation after the user settles, superseded and
// cancelled, accepted only while still the one in flight. The tone the shown
// picture does not yet contain is drawn live by the stage's tone filter.
import { computed, ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { newUuid } from '../../../shared/uuid'
import { failureText, type EditorStore } from '../../../stores/editor'
import {
  cloneDraft,
  isNeutralDraft,
  newDraft,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import { previewTargetEdge, sourceQualityRefusal, type PreviewContext } from './editPreview'
import type { EditorMachine } from './editorMachine'
import type { PhotoEditInteractionState, PhotoEditPreviewAsset, PhotoEditSessionState } from './editorTypes'
import { qualityLineOf } from './previewQuality'
import { useFilmstripLoads } from './useFilmstripLoads'
import { useShownPreview } from './useShownPreview'
import { operationsJson } from './editorState'
import { unchangedSinceBegin } from './useStagePicture'

export const PREVIEW_DEBOUNCE_MS = 280

export interface PreviewRequest {
  generation: string
  targetEdge: number
  sourceQuality: boolean
  rendererMaximumTextureEdge: number
  draft: PhotoEditDraft
  interaction: PhotoEditInteractionState
  spatialOperations: PhotoEditDocument['spatialOperations']
}

/** What the preview logic reads of the editor it serves. */
export interface PreviewHost {
  session: ShallowRef<PhotoEditSessionState | null>
  document: Ref<PhotoEditDocument>
  interaction: Ref<PhotoEditInteractionState>
  draftAtBegin: Ref<PhotoEditDraft>
  operationsAtBegin: Ref<string>
  comparing: Ref<boolean>
  showingOriginal: Ref<boolean>
  browserDemo: boolean
  photoSize: () => { width: number; height: number }
  previewContext: () => PreviewContext | null
  updateSession: (patch: Partial<PhotoEditSessionState>) => void
  /** Says whether a preview may start now and drops the answers of those no longer wanted. */
  machine: EditorMachine
  store: Pick<EditorStore, 'requestPreview' | 'cancelPreview'>
}

function sourceSizeOf(host: PreviewHost) {
  const session = host.session.value
  const photo = host.photoSize()
  const width = session?.sourceWidth || photo.width || 0
  const height = session?.sourceHeight || photo.height || 0
  return { width, height, longest: Math.max(width, height) }
}

/**
 * The request the document wants now; null when it wants none (`shown` says whether a normal
 * preview of that edge is already on the stage), or why a source-quality one cannot be made.
 */
function requestFor(
  host: PreviewHost,
  sourceQuality: boolean,
  shown: (targetEdge: number) => boolean,
): PreviewRequest | string | null {
  const context = host.previewContext()
  const doc = host.document.value
  if (!context) return null
  if (isNeutralDraft(doc.tone) && doc.spatialOperations.length === 0) return null
  if (unchangedSinceBegin(host, doc)) return null
  const size = sourceSizeOf(host)
  if (size.longest === 0) return null
  if (sourceQuality) {
    const refused = sourceQualityRefusal(size.width, size.height, context.maximumTextureEdge)
    if (refused) return refused
  }
  const targetEdge = sourceQuality ? size.longest : previewTargetEdge(context, size.longest)
  if (!sourceQuality && shown(targetEdge)) return null
  return {
    generation: newUuid(),
    targetEdge,
    sourceQuality,
    rendererMaximumTextureEdge: context.maximumTextureEdge,
    draft: cloneDraft(doc.tone),
    interaction: JSON.parse(JSON.stringify(host.interaction.value)),
    spatialOperations: JSON.parse(operationsJson(doc)),
  }
}

export function useEditPreviews(host: PreviewHost) {
  const { machine } = host
  const filmstrips = useFilmstripLoads(host)
  const { filmstripLoadsSettled, dropLateFilmstrips, newFilmstripGeneration } = filmstrips
  const inFlight = computed(() => machine.current<PreviewRequest>('previewing')?.data ?? null)
  const lastRequest = shallowRef<PreviewRequest | null>(null)
  const message = ref('')
  let timer: ReturnType<typeof setTimeout> | null = null
  const { alreadyShown, recordShown, resetShown, ...shown } = useShownPreview(host)

  function stopTimer() {
    if (timer) clearTimeout(timer)
    timer = null
  }

  function schedule() {
    stopTimer()
    timer = setTimeout(() => {
      timer = null
      void request(false)
    }, PREVIEW_DEBOUNCE_MS)
  }

  // Whatever cancels previews (the user, a newer tone, Auto, a removal, the session's end) also
  // stops the one still waiting to be asked for.
  machine.onCancel('previewing', (ticket) => {
    stopTimer()
    const session = host.session.value
    const running = ticket?.data as PreviewRequest | undefined
    if (running && session) void host.store.cancelPreview(session.id, running.generation)
  })
  machine.onCancel('filmstrips', () => dropLateFilmstrips())

  function cancel() {
    if (!machine.cancel('previewing')) stopTimer()
  }

  /** The quality line's Cancel: forgets the request and says so. */
  function cancelByUser() {
    if (!inFlight.value) return
    cancel()
    message.value = 'Preview rendering cancelled. The current preview is unchanged.'
  }

  async function request(sourceQuality: boolean) {
    const session = host.session.value
    if (!session || inFlight.value) return
    const built = requestFor(host, sourceQuality, alreadyShown)
    if (typeof built === 'string') message.value = built
    if (!built || typeof built === 'string') return
    const ticket = machine.begin('previewing', built)
    if (!ticket) return
    lastRequest.value = built
    message.value = ''
    newFilmstripGeneration(built.generation)
    try {
      const loading = filmstripLoadsSettled()
      if (loading) {
        await loading
        if (!machine.live(ticket)) return
      }
      const asset = (await host.store.requestPreview(session.id, { ...built })) as PhotoEditPreviewAsset
      accept(asset, session.id)
    } catch (reason) {
      if (machine.live(ticket)) {
        message.value =
          failureText(reason) ||
          (sourceQuality
            ? 'Source-quality preview could not be rendered. Keeping the high-quality preview.'
            : 'The high-quality preview could not be rendered. You can retry.')
      }
    } finally {
      machine.finish(ticket)
    }
  }

  function retry() {
    void request(lastRequest.value?.sourceQuality ?? false)
  }

  /** A preview from the command's answer or from "photo:edit-preview-rendered". */
  function accept(
    asset: PhotoEditPreviewAsset | null | undefined,
    sessionId?: string,
    sourceFingerprint?: string,
  ): boolean {
    const session = host.session.value
    const ticket = machine.current<PreviewRequest>('previewing')
    const running = ticket?.data
    if (!asset || !session || !running || sessionId !== session.id) return false
    if (sourceFingerprint !== undefined && sourceFingerprint !== session.sourceFingerprint) return false
    if (asset.generation !== running.generation) return false
    const tone = host.document.value.tone
    host.updateSession({
      draft: cloneDraft(tone),
      adjustments: { ...tone.adjustments },
      autoApplied: tone.autoApplied,
      preview: asset,
      previewAsset: asset,
      previewUrl: asset.url,
    })
    recordShown(running)
    message.value = ''
    machine.finish(ticket)
    return true
  }

  function onPreviewRendered(payload: unknown) {
    const p = (payload ?? {}) as { sessionId?: string; sourceFingerprint?: string; preview?: PhotoEditPreviewAsset }
    const asset = p.preview ?? (payload as PhotoEditPreviewAsset)
    accept(asset, p.sessionId, p.sourceFingerprint)
  }

  function reset(startDraft: PhotoEditDraft = newDraft(), operations = '[]') {
    stopTimer()
    lastRequest.value = null
    message.value = ''
    resetShown(startDraft, operations)
  }

  const qualityLine = computed(() =>
    qualityLineOf(host.session.value, host.document.value, inFlight.value, message.value, () => sourceSizeOf(host)),
  )

  return {
    inFlight,
    message,
    ...shown,
    qualityLine,
    schedule,
    cancel,
    cancelByUser,
    request,
    retry,
    accept,
    onPreviewRendered,
    ...filmstrips,
    reset,
    stopTimer,
  }
}

export type EditPreviews = ReturnType<typeof useEditPreviews>
