// Which picture the stage shows while a photo is edited, and the native previews
// behind it: requested by generation after the user settles, superseded and
// cancelled, accepted only while still the one in flight. The tone the shown
// picture does not yet contain is drawn live by the stage's tone filter.
import { computed, ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { newUuid } from '../../../shared/uuid'
import { failureText, type EditorStore } from '../../../stores/editor'
import {
  cloneDraft,
  draftsEqual,
  engineDelta,
  isNeutralDraft,
  newDraft,
  normalizeAdjustments,
  normalizeDraft,
  type PhotoEditDocument,
  type PhotoEditDraft,
} from '../document/editDocument'
import { edgeText, previewTargetEdge, sourceQualityRefusal, type PreviewContext } from './editPreview'
import type { EditorMachine } from './editorMachine'
import type {
  PhotoEditInteractionState,
  PhotoEditPreviewAsset,
  PhotoEditSessionState,
  PreviewStateSnapshot,
} from './editorTypes'

export const PREVIEW_DEBOUNCE_MS = 280
/** How long a request that starts a new filmstrip generation waits for strip pictures still loading. */
export const FILMSTRIP_LOAD_WAIT_MS = 10_000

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

const operationsJson = (document: PhotoEditDocument) => JSON.stringify(document.spatialOperations)

export function useEditPreviews(host: PreviewHost) {
  const { machine } = host
  const inFlight = computed(() => machine.current<PreviewRequest>('previewing')?.data ?? null)
  const lastRequest = shallowRef<PreviewRequest | null>(null)
  const message = ref('')
  const spatialSignature = ref('[]')
  const interactionSignature = ref('')
  const bakedDraft = shallowRef<PhotoEditDraft>(newDraft())
  let timer: ReturnType<typeof setTimeout> | null = null

  const draft = computed(() => host.document.value.tone)
  const baselineUrl = computed(() => host.session.value?.baseline?.url ?? '')

  /** The picture the stage shows while editing; null outside the editor. */
  const sourceUrl = computed<string | null>(() => {
    const session = host.session.value
    if (!session) return null
    const original = session.originalPreviewUrl ?? ''
    if (host.comparing.value || host.showingOriginal.value) return original || null
    const doc = host.document.value
    if (draftsEqual(doc.tone, host.draftAtBegin.value) && operationsJson(doc) === host.operationsAtBegin.value)
      return baselineUrl.value || null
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

  // Strip pictures the panel is still loading. The native side deletes a generation's strips as a
  // request (Auto, a preview) starts the next one, and refuses a load it overtook as superseded;
  // such a request therefore waits for these, which a new generation no longer adds to.
  const stripLoads = new Set<Promise<void>>()
  const watchedStrips = new WeakSet<HTMLImageElement>()

  /** The panel shows a strip picture; it counts as loading until it loads or fails. */
  function filmstripShown(image: HTMLImageElement | null) {
    if (!image || image.complete || watchedStrips.has(image)) return
    watchedStrips.add(image)
    const loaded = new Promise<void>((resolve) => {
      image.addEventListener('load', () => resolve(), { once: true })
      image.addEventListener('error', () => resolve(), { once: true })
    })
    stripLoads.add(loaded)
    void loaded.then(() => stripLoads.delete(loaded))
  }

  /**
   * Null when no strip picture is loading, so that the request goes out at once; else a promise of
   * their end (or of a bound, so that a stuck load holds no request).
   */
  function filmstripLoadsSettled(): Promise<void> | null {
    if (stripLoads.size === 0) return null
    let timer: ReturnType<typeof setTimeout> | undefined
    const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, FILMSTRIP_LOAD_WAIT_MS)))
    return Promise.race([Promise.all(stripLoads).then(() => {}), bound]).finally(() => clearTimeout(timer))
  }

  /** The session is ending: strips rendered from now on would name files the end removes. The strips shown stay. */
  function dropLateFilmstrips() {
    if (host.session.value) host.updateSession({ filmstripGeneration: newUuid() })
  }

  function newFilmstripGeneration(generation: string = newUuid()) {
    const session = host.session.value
    if (!session) return generation
    const sectionModels = Object.fromEntries(
      Object.entries(session.sectionModels ?? {}).map(([id, model]) => [id, { ...model, filmstrip: null }]),
    )
    host.updateSession({ filmstripGeneration: generation, sectionModels })
    return generation
  }

  function sourceSize() {
    const session = host.session.value
    const photo = host.photoSize()
    const width = session?.sourceWidth || photo.width || 0
    const height = session?.sourceHeight || photo.height || 0
    return { width, height, longest: Math.max(width, height) }
  }

  function alreadyShown(target: number): boolean {
    const session = host.session.value
    const asset = session?.previewAsset
    const shownEdge = asset?.maximumEdge ?? session?.baseline?.maximumEdge ?? 0
    return (
      !!asset &&
      target <= shownEdge &&
      draftsEqual(normalizeDraft(asset.bakedDraft), draft.value) &&
      spatialSignature.value === operationsJson(host.document.value) &&
      interactionSignature.value === JSON.stringify(host.interaction.value)
    )
  }

  async function request(sourceQuality: boolean) {
    const session = host.session.value
    const context = host.previewContext()
    const doc = host.document.value
    if (!session || !context || inFlight.value) return
    if (isNeutralDraft(doc.tone) && doc.spatialOperations.length === 0) return
    if (draftsEqual(doc.tone, host.draftAtBegin.value) && operationsJson(doc) === host.operationsAtBegin.value) return
    const size = sourceSize()
    if (size.longest === 0) return
    if (sourceQuality) {
      const refused = sourceQualityRefusal(size.width, size.height, context.maximumTextureEdge)
      if (refused) {
        message.value = refused
        return
      }
    }
    const targetEdge = sourceQuality ? size.longest : previewTargetEdge(context, size.longest)
    if (!sourceQuality && alreadyShown(targetEdge)) return
    const built: PreviewRequest = {
      generation: newUuid(),
      targetEdge,
      sourceQuality,
      rendererMaximumTextureEdge: context.maximumTextureEdge,
      draft: cloneDraft(doc.tone),
      interaction: JSON.parse(JSON.stringify(host.interaction.value)),
      spatialOperations: JSON.parse(operationsJson(doc)),
    }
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
    spatialSignature.value = JSON.stringify(running.spatialOperations)
    interactionSignature.value = JSON.stringify(running.interaction)
    message.value = ''
    machine.finish(ticket)
    return true
  }

  function onPreviewRendered(payload: unknown) {
    const p = (payload ?? {}) as { sessionId?: string; sourceFingerprint?: string; preview?: PhotoEditPreviewAsset }
    const asset = p.preview ?? (payload as PhotoEditPreviewAsset)
    accept(asset, p.sessionId, p.sourceFingerprint)
  }

  function onFilmstripsRendered(payload: unknown, photoId: string | undefined) {
    const p = (payload ?? {}) as {
      photoId?: string
      sessionId?: string
      sourceFingerprint?: string
      generation?: string
      filmstripGeneration?: string
      sectionModels?: PhotoEditSessionState['sectionModels']
    }
    const session = host.session.value
    if (!session || p.sessionId !== session.id || (p.photoId && p.photoId !== photoId)) return
    if (p.sourceFingerprint !== undefined && p.sourceFingerprint !== session.sourceFingerprint) return
    const generation = p.filmstripGeneration ?? p.generation
    if (generation !== session.filmstripGeneration || !p.sectionModels) return
    host.updateSession({ sectionModels: { ...(session.sectionModels ?? {}), ...p.sectionModels } })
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

  function reset(startDraft: PhotoEditDraft = newDraft(), operations = '[]') {
    stopTimer()
    lastRequest.value = null
    message.value = ''
    spatialSignature.value = operations
    interactionSignature.value = ''
    bakedDraft.value = cloneDraft(startDraft)
  }

  const qualityLine = computed(() => {
    const session = host.session.value
    const doc = host.document.value
    if (!session) return null
    const edited = !isNeutralDraft(doc.tone) || doc.markups.items.length > 0 || doc.spatialOperations.length > 0
    if (!edited) return null
    const running = inFlight.value
    if (running) {
      return {
        busy: true,
        text: running.sourceQuality
          ? 'Rendering source-quality preview…'
          : `Rendering ${edgeText(running.targetEdge)} preview…`,
        message: '',
        offerSourceQuality: false,
      }
    }
    const asset = session.previewAsset
    const baseline = session.baseline
    let text: string
    if (!asset) {
      if (session.previewUrl && session.previewUrl !== baseline?.url) text = 'Preview · 2K'
      else if (!baseline) text = 'Current edit'
      else
        text =
          baseline.quality === 'proxy'
            ? `Preview · ${edgeText(baseline.maximumEdge)}`
            : `Current edit · ${edgeText(baseline.maximumEdge)}`
    } else if (asset.sourceQuality) text = `Source quality · ${edgeText(asset.maximumEdge)}`
    else if (asset.tier === 'adaptive') text = `High quality · ${edgeText(asset.maximumEdge)}`
    else text = `Preview · ${edgeText(asset.maximumEdge)}`
    const size = sourceSize()
    const offerSourceQuality =
      !message.value &&
      !!asset &&
      asset.tier === 'adaptive' &&
      !asset.sourceQuality &&
      size.width <= 16384 &&
      size.height <= 8192
    return { busy: false, text, message: message.value, offerSourceQuality }
  })

  return {
    inFlight,
    message,
    bakedDraft,
    spatialSignature,
    interactionSignature,
    sourceUrl,
    stageAdjustments,
    valueDomain,
    qualityLine,
    onSourceLoaded,
    schedule,
    cancel,
    cancelByUser,
    request,
    retry,
    accept,
    onPreviewRendered,
    onFilmstripsRendered,
    dropLateFilmstrips,
    newFilmstripGeneration,
    filmstripShown,
    filmstripLoadsSettled,
    takeState,
    restoreState,
    dropPreview,
    reset,
    stopTimer,
  }
}

export type EditPreviews = ReturnType<typeof useEditPreviews>
