// Records the editor exchanges with the native edit session, as the editor reads them.
import type {
  AdjustmentKey,
  MasterSection,
  PhotoEditAdjustments,
  PhotoEditDocument,
  PhotoEditDraft,
} from '../document/editDocument'

export type EditorTool = 'adjust' | 'markup' | 'remove'
export const EDITOR_TOOLS: readonly EditorTool[] = ['adjust', 'markup', 'remove']
export const TOOL_LABELS: Record<EditorTool, string> = { adjust: 'Adjust', markup: 'Markup', remove: 'Remove' }
export const isEditorTool = (value: unknown): value is EditorTool => EDITOR_TOOLS.includes(value as EditorTool)

export type StatusTone = 'neutral' | 'success' | 'error'
export interface EditorStatus {
  message: string
  tone: StatusTone
}

export interface PhotoEditInteractionState {
  touchedAdjustments: AdjustmentKey[]
  touchedSections: MasterSection[]
  foreignManualActive: boolean
}

export const emptyInteraction = (foreignManualActive = false): PhotoEditInteractionState => ({
  touchedAdjustments: [],
  touchedSections: [],
  foreignManualActive,
})

export const isEmptyInteraction = (i: PhotoEditInteractionState) =>
  i.touchedAdjustments.length === 0 && i.touchedSections.length === 0 && !i.foreignManualActive

export const interactionsEqual = (a: PhotoEditInteractionState, b: PhotoEditInteractionState) =>
  JSON.stringify(a) === JSON.stringify(b)

export interface PhotoEditAsset {
  id: string
  kind?: string
  fileName?: string
  url?: string
  width?: number
  height?: number
  [key: string]: unknown
}

export interface PhotoEditPreviewAsset {
  generation: string
  tier?: string
  url: string
  width?: number
  height?: number
  maximumEdge?: number
  sourceQuality?: boolean
  bakedDraft?: PhotoEditDraft
}

export interface PhotoEditBaseline {
  url?: string
  quality?: string
  maximumEdge?: number
  bakedDraft?: PhotoEditDraft
}

export interface PhotoEditSectionModel {
  version?: string
  filmstrip?: { url?: string; frameCount?: number; generation?: string } | null
  [key: string]: unknown
}

export interface PhotoEditSessionState {
  id: string
  photoId?: string
  sourceFingerprint?: string
  revision?: number
  document?: PhotoEditDocument
  draft?: PhotoEditDraft
  adjustments?: PhotoEditAdjustments
  autoApplied?: boolean
  baseline?: PhotoEditBaseline
  preview?: PhotoEditPreviewAsset | null
  previewAsset?: PhotoEditPreviewAsset | null
  previewUrl?: string | null
  originalPreviewUrl?: string
  sectionModels?: Record<string, PhotoEditSectionModel>
  filmstripGeneration?: string
  assets?: PhotoEditAsset[]
  foreignManualActive?: boolean
  autoReanalysisRequired?: boolean
  maximumOutputWidth?: number
  maximumOutputHeight?: number
  sourceWidth?: number
  sourceHeight?: number
  [key: string]: unknown
}

export interface SphericalBrushPoint {
  ath: number
  atv: number
  radiusDegrees: number
  pressure: number
}
export interface SphericalBrushStroke {
  id: string
  tool: 'brush' | 'erase'
  points: SphericalBrushPoint[]
}

export type RemovalTool = 'brush' | 'erase' | 'pan'
export type RemovalPhase = 'idle' | 'ready' | 'processing' | 'error'

/** What the stage shows of the edit: the picture's tone and which removals it already contains. */
export interface PreviewStateSnapshot {
  preview: PhotoEditPreviewAsset | null
  previewAsset: PhotoEditPreviewAsset | null
  previewUrl: string | null
  bakedDraft: PhotoEditDraft
  spatialSignature: string
}

export type UndoKind = 'document' | 'removal' | 'interaction' | 'quick-remove'
export interface EditorUndoEntry {
  kind: UndoKind
  strokesBefore: SphericalBrushStroke[]
  strokesAfter: SphericalBrushStroke[]
  interactionBefore: PhotoEditInteractionState
  interactionAfter: PhotoEditInteractionState
  // "quick-remove" only: the documents and the pictures on either side of the removal.
  documentBefore?: PhotoEditDocument
  documentAfter?: PhotoEditDocument
  previewBefore?: PreviewStateSnapshot
  previewAfter?: PreviewStateSnapshot
}
