// The Quick Remove mask as the stage paints it: spherical brush strokes whose points are spaced
// by the brush radius, the radius of a point on the screen, and the request sent to the native
// inpainting.
import { newUuid } from '../../../shared/uuid'
import { failureKind } from '../../../stores/editor'
import { cloneEditDocument, foldDegrees, type PhotoEditDocument } from '../document/editDocument'

import type { PhotoEditInteractionState } from '../../../model/types'
import type { RemovalPhase, RemovalTool, SphericalBrushPoint, SphericalBrushStroke } from '../session/editorTypes'

export type { RemovalPhase, RemovalTool, SphericalBrushPoint, SphericalBrushStroke }
export type BrushTool = SphericalBrushStroke['tool']

export const BRUSH_SIZE = { min: 8, max: 180, step: 2, initial: 48 } as const
export const REMOVAL_OUTPUT_SIZE = { width: 512, height: 512 } as const

const DEG = Math.PI / 180
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))

/** The stage's brush radius: 2.5 degrees unless given, within 0.1..15. */
export const stageBrushRadius = (degrees: number | null | undefined) =>
  clamp(typeof degrees === 'number' && Number.isFinite(degrees) ? degrees : 2.5, 0.1, 15)

/** Angular distance on the sphere as the brush measures it (yaw shrunk by the pitch's cosine). */
export function brushDistance(a: { ath: number; atv: number }, b: { ath: number; atv: number }): number {
  const dYaw = foldDegrees(b.ath - a.ath) * Math.cos(b.atv * DEG)
  return Math.hypot(dYaw, b.atv - a.atv)
}

/** A stroke in the making: points closer than the spacing of its radius are skipped. */
export class StrokeBuilder {
  readonly stroke: SphericalBrushStroke

  constructor(tool: BrushTool, first: { ath: number; atv: number }, radiusDegrees: number) {
    this.stroke = { id: newUuid(), tool, points: [{ ...first, radiusDegrees, pressure: 1 }] }
  }

  /** The added point, or null when it lies too near the last one. */
  add(at: { ath: number; atv: number }, radiusDegrees: number): SphericalBrushPoint | null {
    const last = this.stroke.points[this.stroke.points.length - 1]
    if (brushDistance(last, at) < Math.max(0.03, 0.12 * radiusDegrees)) return null
    const point: SphericalBrushPoint = { ath: at.ath, atv: at.atv, radiusDegrees, pressure: 1 }
    this.stroke.points.push(point)
    return point
  }

  copy(): SphericalBrushStroke {
    return copyStroke(this.stroke)
  }
}

export const copyStroke = (stroke: SphericalBrushStroke): SphericalBrushStroke => ({
  id: stroke.id,
  tool: stroke.tool,
  points: stroke.points.map((p) => ({ ...p })),
})

/** A mask is ready with at least one painted (not erased) point. */
export const maskReady = (strokes: readonly SphericalBrushStroke[]) =>
  strokes.some((stroke) => stroke.tool === 'brush' && stroke.points.length > 0)

/** Screen focal length of a view `width` px wide showing `hfov` degrees (held to 1..179). */
export function focalPixels(width: number, hfov: number): number {
  return width / (2 * Math.tan((clamp(hfov, 1, 179) / 2) * DEG))
}

/** A disc of the mask overlay: its radius in pixels. */
export const discRadiusPixels = (focal: number, radiusDegrees: number) =>
  Math.max(1, focal * Math.tan(radiusDegrees * DEG))

export interface QuickRemoveRequest {
  generation: string
  document: PhotoEditDocument
  strokes: SphericalBrushStroke[]
  outputSize: { width: number; height: number }
  interaction: PhotoEditInteractionState | undefined
}

export function quickRemoveRequest(
  generation: string,
  document: PhotoEditDocument,
  strokes: readonly SphericalBrushStroke[],
  interaction: PhotoEditInteractionState | undefined,
): QuickRemoveRequest {
  return {
    generation,
    document: cloneEditDocument(document),
    strokes: strokes.map(copyStroke),
    outputSize: { ...REMOVAL_OUTPUT_SIZE },
    interaction: interaction === undefined ? undefined : JSON.parse(JSON.stringify(interaction)),
  }
}

/** The status of a failed removal: cancellations leave the mask ready and are not errors. */
export function removalFailure(reason: unknown): { message: string; cancelled: boolean } {
  const message =
    reason instanceof Error && reason.message
      ? reason.message
      : typeof reason === 'string' && reason
        ? reason
        : 'The object could not be removed from this selection.'
  return { message, cancelled: failureKind(reason) === 'cancelled' }
}
