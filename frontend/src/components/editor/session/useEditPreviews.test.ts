import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it } from 'vitest'
import { ref, shallowRef } from 'vue'
import { useEditorStore } from '../../../stores/editor'
import { newDraft, newEditDocument, type PhotoEditDocument } from '../document/editDocument'
import { createEditorMachine } from './editorMachine'
import { useEditPreviews } from './useEditPreviews'
import { progressFor } from './useEditorProgress'
import { emptyInteraction, type PhotoEditSessionState } from './editorTypes'

const BASELINE = 'http://x/baseline'
const ORIGINAL = 'http://x/original'

function previewsFor(session: Partial<PhotoEditSessionState> = {}) {
  const state = shallowRef<PhotoEditSessionState | null>({
    id: 's1',
    sourceFingerprint: 'f1',
    baseline: { url: BASELINE, maximumEdge: 2048, bakedDraft: newDraft() },
    originalPreviewUrl: ORIGINAL,
    filmstripGeneration: 'g0',
    sectionModels: { light: { filmstrip: { url: 'http://x/old', frameCount: 5 } } },
    ...session,
  })
  const document = shallowRef<PhotoEditDocument>(newEditDocument())
  const comparing = ref(false)
  const machine = createEditorMachine()
  machine.finish(machine.begin('opening'))
  setActivePinia(createPinia())
  const previews = useEditPreviews({
    session: state,
    document,
    interaction: shallowRef(emptyInteraction()),
    draftAtBegin: shallowRef(newDraft()),
    operationsAtBegin: ref('[]'),
    comparing,
    showingOriginal: ref(false),
    browserDemo: false,
    photoSize: () => ({ width: 4096, height: 2048 }),
    previewContext: () => null,
    updateSession: (patch) => (state.value = { ...state.value!, ...patch }),
    machine,
    store: useEditorStore(),
  })
  const setExposure = (exposure: number) => {
    const next = newEditDocument()
    next.tone.adjustments.exposure = exposure
    document.value = next
  }
  return { previews, state, document, comparing, setExposure, machine }
}

describe('the picture the stage shows while editing', () => {
  it('is the baseline at the start, the original for a neutral draft or compare, else the preview', () => {
    const { previews, state, comparing, setExposure } = previewsFor({ baseline: { url: BASELINE } })
    expect(previews.sourceUrl.value).toBe(BASELINE)
    setExposure(0.5)
    expect(previews.sourceUrl.value).toBe(BASELINE)
    state.value = { ...state.value!, previewUrl: 'http://x/preview' }
    expect(previews.sourceUrl.value).toBe('http://x/preview')
    comparing.value = true
    expect(previews.sourceUrl.value).toBe(ORIGINAL)
  })

  it('adds only the tone the shown picture lacks', () => {
    const { previews, state, setExposure } = previewsFor({
      previewAsset: {
        generation: 'g',
        url: 'http://x/p',
        bakedDraft: { ...newDraft(), adjustments: { ...newDraft().adjustments, exposure: 0.5 } },
      },
    })
    setExposure(0.75)
    previews.onSourceLoaded('http://x/p')
    expect(previews.stageAdjustments.value?.exposure).toBe(0.25)
    previews.onSourceLoaded(state.value!.originalPreviewUrl!)
    expect(previews.stageAdjustments.value?.exposure).toBe(0.75)
  })
})

describe('native previews and filmstrips by generation', () => {
  it('accepts only the answer of the request in flight, for this session and source', () => {
    const { previews, state, setExposure, machine } = previewsFor()
    setExposure(1)
    const asset = { generation: 'g1', url: 'http://x/p1', maximumEdge: 2048 }
    expect(previews.accept(asset, 's1')).toBe(false)
    machine.begin('previewing', {
      generation: 'g1',
      targetEdge: 2048,
      sourceQuality: false,
      rendererMaximumTextureEdge: 8192,
      draft: newDraft(),
      interaction: emptyInteraction(),
      spatialOperations: [],
    })
    expect(previews.accept({ ...asset, generation: 'g0' }, 's1')).toBe(false)
    expect(previews.accept(asset, 's2')).toBe(false)
    expect(previews.accept(asset, 's1', 'other-fingerprint')).toBe(false)
    expect(state.value!.previewUrl).toBeUndefined()
    expect(previews.accept(asset, 's1', 'f1')).toBe(true)
    expect(state.value!.previewUrl).toBe('http://x/p1')
    expect(state.value!.draft?.adjustments.exposure).toBe(1)
    expect(previews.inFlight.value).toBeNull()
  })

  it('drops filmstrips on a new generation and takes only that generation’s', () => {
    const { previews, state } = previewsFor()
    const generation = previews.newFilmstripGeneration()
    expect(state.value!.sectionModels!.light.filmstrip).toBeNull()
    const strips = (g: string, url: string) => ({
      sessionId: 's1',
      photoId: 'p',
      sourceFingerprint: 'f1',
      generation: g,
      sectionModels: { light: { filmstrip: { url, frameCount: 5 } } },
    })
    previews.onFilmstripsRendered(strips('g0', 'http://x/late'), 'p')
    expect(state.value!.sectionModels!.light.filmstrip).toBeNull()
    previews.onFilmstripsRendered(strips(generation, 'http://x/new'), 'p')
    expect(state.value!.sectionModels!.light.filmstrip?.url).toBe('http://x/new')
  })
})

describe('progress events', () => {
  const current = { photoId: 'p', sessionId: 's', removalGeneration: 'r1' }
  it.each([
    [{ photoId: 'q', sessionId: 's', phase: 'exporting', progress: 0.5 }, null],
    [{ photoId: 'p', sessionId: 'other', phase: 'exporting', progress: 0.5 }, null],
    [{ photoId: 'p', sessionId: 's', phase: 'exporting', progress: 0.5 }, 'editor'],
    [{ photoId: 'p', phase: 'rendering', progress: 0.2 }, 'notice'],
    [{ photoId: 'p', phase: 'analyzing' }, null],
    [{ photoId: 'p', sessionId: 's', phase: 'quick-remove', generation: 'r0' }, null],
    [{ photoId: 'p', sessionId: 's', phase: 'quick-remove', generation: 'r1', stage: 'inpainting' }, 'removal'],
  ])('%j goes to %s', (event, target) => {
    expect(progressFor(event, current)?.target ?? null).toBe(target)
  })

  it('carries the export progress to the editor', () => {
    expect(progressFor({ photoId: 'p', sessionId: 's', phase: 'exporting', progress: 0.4 }, current)).toEqual({
      target: 'editor',
      status: { message: 'Exporting edited panorama 40%…', tone: 'neutral' },
      progress: 0.4,
    })
  })
})
