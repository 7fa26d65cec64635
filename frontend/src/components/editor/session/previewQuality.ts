// The quality line under the stage: what the shown picture is, or which preview is on its way.
import { isNeutralDraft, type PhotoEditDocument } from '../document/editDocument'
import { edgeText, SOURCE_QUALITY_MAX } from './editPreview'
import type { PhotoEditSessionState } from './editorTypes'

export interface QualityLine {
  busy: boolean
  text: string
  message: string
  offerSourceQuality: boolean
}

/** What is shown when no preview is running. */
function shownText(session: PhotoEditSessionState): string {
  const asset = session.previewAsset
  const baseline = session.baseline
  if (!asset) {
    if (session.previewUrl && session.previewUrl !== baseline?.url) return 'Preview · 2K'
    if (!baseline) return 'Current edit'
    return baseline.quality === 'proxy'
      ? `Preview · ${edgeText(baseline.maximumEdge)}`
      : `Current edit · ${edgeText(baseline.maximumEdge)}`
  }
  if (asset.sourceQuality) return `Source quality · ${edgeText(asset.maximumEdge)}`
  if (asset.tier === 'adaptive') return `High quality · ${edgeText(asset.maximumEdge)}`
  return `Preview · ${edgeText(asset.maximumEdge)}`
}

/** Null outside an edit; `message` is the last preview failure, which hides the source-quality offer. */
export function qualityLineOf(
  session: PhotoEditSessionState | null,
  doc: PhotoEditDocument,
  running: { sourceQuality: boolean; targetEdge: number } | null,
  message: string,
  sourceSize: () => { width: number; height: number },
): QualityLine | null {
  if (!session) return null
  const edited = !isNeutralDraft(doc.tone) || doc.markups.items.length > 0 || doc.spatialOperations.length > 0
  if (!edited) return null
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
  const size = sourceSize()
  const offerSourceQuality =
    !message &&
    !!asset &&
    asset.tier === 'adaptive' &&
    !asset.sourceQuality &&
    size.width <= SOURCE_QUALITY_MAX.width &&
    size.height <= SOURCE_QUALITY_MAX.height
  return { busy: false, text: shownText(session), message, offerSourceQuality }
}
