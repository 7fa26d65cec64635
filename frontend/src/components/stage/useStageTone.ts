// The live tone preview of the stage: the engine's tone filter while it can draw one, else the
// plain picture's CSS filter (previewRenderer says which).
import type { Ref, ShallowRef } from 'vue'
import type { Viewer } from '../../engine'
import type { ToneAdjustments } from '../editor/tone/toneAdjustments'
import type { PreviewRenderer, StageStatus } from './panoramaStage'
import { toneFilter, toneUniforms, type ToneDomain, type ToneUniforms } from './toneFilter'

export interface StageToneHost {
  engine: ShallowRef<Viewer | null>
  status: Ref<StageStatus>
  previewRenderer: Ref<PreviewRenderer>
}

export function useStageTone({ engine, status, previewRenderer }: StageToneHost) {
  let filterInstalled = false
  let uniforms: ToneUniforms | null = null

  function installFilter() {
    const viewer = engine.value
    if (!uniforms) return
    if (!uniforms.enabled && !filterInstalled) {
      previewRenderer.value = status.value === 'fallback' ? 'css' : 'none'
      return
    }
    if (!viewer) {
      previewRenderer.value = 'css'
      return
    }
    try {
      viewer.setFilter(toneFilter(uniforms))
      filterInstalled = true
      previewRenderer.value = 'webgl'
    } catch {
      filterInstalled = false
      previewRenderer.value = 'css'
    }
  }

  function setAdjustments(
    adjustments: Partial<ToneAdjustments> | null | undefined,
    compareOriginal = false,
    domain: ToneDomain = 'public',
  ) {
    if (!adjustments) {
      uniforms = null
      if (filterInstalled) engine.value?.setFilter(null)
      filterInstalled = false
      previewRenderer.value = status.value === 'fallback' ? 'css' : 'none'
      return
    }
    uniforms = toneUniforms(adjustments, compareOriginal, domain)
    if (status.value === 'fallback') {
      previewRenderer.value = 'css'
      return
    }
    if (status.value === 'ready' || filterInstalled) installFilter()
  }

  return {
    installFilter,
    setAdjustments,
    /** The engine went, and its filter with it. */
    engineGone: () => (filterInstalled = false),
  }
}
