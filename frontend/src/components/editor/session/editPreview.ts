// Sizes and texts of the editor's native previews, progress events and removal brush:
// pure rules the editor session applies to what the stage and the native side report.

export const SOURCE_QUALITY_MAX = { width: 16384, height: 8192 }

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value))
const grouped = (n: number) => n.toLocaleString()

export interface PreviewContext {
  horizontalFov: number
  maximumTextureEdge: number
  viewportWidth: number
  viewportHeight: number
}

/** The longer side a normal preview asks for: enough pixels for the view, in three buckets. */
export function previewTargetEdge(context: PreviewContext, longest: number): number {
  const needed = Math.ceil((context.viewportWidth * 360) / Math.max(1, context.horizontalFov))
  const bucket = needed <= 2048 ? 2048 : needed <= 4096 ? 4096 : 8192
  return Math.min(longest, context.maximumTextureEdge, bucket)
}

/** Why a source-quality preview cannot be made for this source here, or null when it can. */
export function sourceQualityRefusal(width: number, height: number, maximumTextureEdge: number): string | null {
  if (width > SOURCE_QUALITY_MAX.width || height > SOURCE_QUALITY_MAX.height) {
    return `Source quality is available for panoramas up to ${grouped(SOURCE_QUALITY_MAX.width)} × ${grouped(SOURCE_QUALITY_MAX.height)}. Keeping the high-quality preview.`
  }
  if (Math.max(width, height) > maximumTextureEdge) {
    return `Source quality exceeds this device’s ${edgeText(maximumTextureEdge)} texture limit. Keeping the high-quality preview.`
  }
  return null
}

/** 2048 → "2K", 16384 → "16.4K", 900 → "900 px". */
export function edgeText(edge: unknown): string {
  if (typeof edge !== 'number' || !Number.isFinite(edge) || edge <= 0) return 'Preparing'
  if (edge >= 1000) {
    const k = edge / 1000
    return `${k >= 10 ? k.toFixed(1) : Math.round(k)}K`
  }
  return `${grouped(edge)} px`
}

/** Brush diameter on the screen as a radius on the sphere, in degrees. */
export function brushRadiusDegrees(sizePixels: number, context: PreviewContext | null): number {
  if (!context) return 2.5
  const hfov = (clamp(context.horizontalFov, 1, 179) * Math.PI) / 180
  const f = Math.max(1, context.viewportWidth) / (2 * Math.tan(hfov / 2))
  return clamp((Math.atan(sizePixels / 2 / f) * 180) / Math.PI, 0.05, 15)
}

const FILE_NAME_UNSAFE = /[\\/:*?"<>|\u0000-\u001f]/g

export function suggestedExportName(fileName: string | undefined, format: 'png' | 'jpeg'): string {
  const name = fileName || 'panorama'
  const dot = name.lastIndexOf('.')
  const stem = (dot > 0 ? name.slice(0, dot) : name)
    .normalize('NFKC')
    .replace(FILE_NAME_UNSAFE, '-')
    .replace(/\s+/g, ' ')
    .trim()
  const cut = [...stem].slice(0, 120).join('')
  return `${cut || 'panorama'}-edited.${format === 'png' ? 'png' : 'jpg'}`
}

export type StatusTone = 'neutral' | 'success' | 'error'
export interface EditProgressEvent {
  photoId?: string
  sessionId?: string
  phase?: string
  stage?: string
  progress?: number
  generation?: string
  cancelled?: boolean
  error?: string
  elapsedMs?: number
}

const PHASES: Record<string, string> = {
  analyzing: 'Analyzing panorama',
  rendering: 'Rendering edited rendition',
  'preparing-preview': 'Preparing high-quality preview',
  exporting: 'Exporting edited panorama',
  'preparing-share': 'Preparing edited photo for Dovod Ezera',
  'quick-remove': 'Removing selected object locally',
}

const REMOVAL_STAGES: Record<string, string> = {
  validation: 'Validating the painted mask',
  'source-crop': 'Rendering the source crop',
  'parent-operations': 'Applying earlier removals',
  inpainting: 'Removing the selected object',
  'asset-staging': 'Saving the local repair',
  preview: 'Updating the panorama preview',
  complete: 'Finishing object removal',
  cancelled: 'Cancelling object removal',
  error: 'Object removal failed',
  started: 'Starting object removal',
  rendered: 'Rendering object removal',
  published: 'Publishing object removal',
}

const percent = (progress: unknown) =>
  typeof progress === 'number' && Number.isFinite(progress) ? ` ${Math.round(clamp(progress, 0, 1) * 100)}%` : ''

export const isCancelledProgress = (event: EditProgressEvent) => event.cancelled === true || event.stage === 'cancelled'

/** The status of a Quick Remove progress event. */
export function removalProgressStatus(event: EditProgressEvent): { message: string; tone: StatusTone } {
  if (isCancelledProgress(event))
    return { message: 'Object removal cancelled. Your mask is ready to use again.', tone: 'neutral' }
  if (event.error) return { message: event.error, tone: 'error' }
  const label = REMOVAL_STAGES[event.stage ?? 'started'] ?? REMOVAL_STAGES.started
  const elapsed =
    typeof event.elapsedMs === 'number' && event.elapsedMs >= 1000 ? ` · ${(event.elapsedMs / 1000).toFixed(1)} s` : ''
  return { message: `${label}${percent(event.progress)}${elapsed}…`, tone: 'neutral' }
}

/** The status of any other edit progress event. */
export function editProgressStatus(event: EditProgressEvent): { message: string; tone: StatusTone } {
  if (isCancelledProgress(event))
    return { message: 'Export cancelled. Your editing session is still open.', tone: 'neutral' }
  if (event.error) return { message: event.error, tone: 'error' }
  const label = PHASES[event.phase ?? ''] ?? event.phase ?? ''
  return { message: `${label}${percent(event.progress)}…`, tone: event.progress === 1 ? 'success' : 'neutral' }
}
