// Records that cross the command bridge. Only the fields the front end reads
// are spelled out; the native side owns the full shapes.

export type ThemePreference = 'light' | 'dark' | 'system'
export type ResolvedTheme = 'light' | 'dark'

export type RootAvailability = 'available' | 'unavailable' | 'scanning' | 'error'

export interface LibraryRoot {
  id: string
  name: string
  path: string
  isVirtual: boolean
  availability: RootAvailability
  photoCount: number
  lastScannedAt?: string | null
}

export type PhotoKind = 'sphere360' | 'partial' | 'standard'

export interface PhotoMetadata {
  cameraMake?: string | null
  cameraModel?: string | null
  lensMake?: string | null
  lensModel?: string | null
  whiteBalance?: string | null
  iso?: number | null
  focalLengthMm?: number | null
  exposureBiasEv?: number | null
  apertureFNumber?: number | null
  exposureTimeSeconds?: number | null
  captureMode?: string | null
  durationSeconds?: number | null
  hdr?: string | null
  bracketGroup?: string | null
  bracketShot?: number | null
  bracketShots?: number | null
  [key: string]: unknown
}

export type ProjectionType = 'equirectangular' | 'cylindrical' | 'flat'

export interface ProjectionInfo {
  type: ProjectionType | string
  horizontalFov: number
  verticalFov?: number | null
  verticalOffset?: number | null
  fullWidthPixels?: number | null
  fullHeightPixels?: number | null
  croppedWidthPixels?: number | null
  croppedHeightPixels?: number | null
  croppedLeftPixels?: number | null
  croppedTopPixels?: number | null
}

export interface PhotoEditSummary {
  revision: number
  autoApplied: boolean
  engineVersion: string
  updatedAt: string
}

/** A photo or library video; its addresses are already the served ones (see schemeUrls). */
export interface PhotoRecord {
  id: string
  rootId: string
  fileName: string
  relativePath?: string
  sourceUrl?: string
  thumbnailUrl?: string
  displayUrl?: string | null
  originalDisplayUrl?: string
  contentType?: string
  format?: string
  kind: PhotoKind
  mediaKind?: 'photo' | 'video'
  width?: number
  height?: number
  sizeBytes?: number
  capturedAt?: string | null
  modifiedAt?: string
  classificationSource?: 'metadata' | 'heuristic' | 'user' | string
  projection?: ProjectionInfo
  fingerprint?: string
  isAvailable?: boolean
  isTransient?: boolean
  isDisplayResolutionReduced?: boolean | null
  edit?: PhotoEditSummary
  metadata?: PhotoMetadata | null
  [key: string]: unknown
}

export interface PhotoListQuery {
  rootId?: string
  kind?: PhotoKind
  media?: 'photo' | 'video'
  search?: string
  sort?: 'captured-desc' | 'modified-desc' | 'name-asc'
  limit?: number
  offset?: number
}

export interface PhotoList {
  items: PhotoRecord[]
  total: number
}

export interface VideoSession {
  id: string
  fileName: string
  sizeBytes?: number
  durationSeconds?: number
  frameRate?: number
  projection: 'equirectangular' | 'flat' | 'dualFisheye'
  streams: { url: string; width: number; height: number; hasAudio: boolean; codec: string }[]
  camera: string | null
  [key: string]: unknown
}

export interface AppSettings {
  theme: ThemePreference
  cacheLimitBytes: number
  checkForUpdatesAutomatically: boolean
  skippedVersion?: string | null
}

export type AppSettingsPatch = Partial<AppSettings>

export interface CacheStats {
  bytesUsed: number
  limitBytes: number
  thumbnailCount: number
}

export interface PlatformCapabilities {
  platform: string
  architecture: string
  minimumOs: string
  photoEditEngine: string
  photoEditEngineVersion: string
  heic: { available: boolean; heifContainerAvailable: boolean; hevcDecoderAvailable: boolean }
  quickRemoveBackend: string
  updateChannel: string
  updateDeliveryMode: string
  fileManagerLabel: string
  primaryModifierLabel: string
  usesNativeWindowChrome: boolean
  tourFromVideo?: unknown
  /** false when sign-in secrets go to unencrypted user-only files (no Secret Service answers). */
  secretsEncrypted?: boolean
}

/** Local space the program's own data takes (answer of storage_usage). */
export interface StorageUsage {
  totalBytes: number
  cacheBytes: number
  cacheLimitBytes: number
  cacheFileCount: number
  catalogBytes: number
  savedEditCount: number
  lastAuditAt?: string | null
}

export type AbandonedDataKind = 'missing-photo' | 'unreferenced-cache'

export interface AbandonedDataCandidate {
  id: string
  kind: AbandonedDataKind
  rootId?: string | null
  rootName?: string | null
  relativePath: string
  missingSinceAt?: string | null
  bytes: number
  hasSavedEdit?: boolean | null
}

export interface OfflineRoot {
  rootId: string
  name: string
  path: string
}

/** Answer of storage_scan_abandoned. */
export interface AbandonedDataAudit {
  auditId: string
  generation: string
  scannedAt: string
  candidates: AbandonedDataCandidate[]
  offlineRoots: OfflineRoot[]
  reclaimableBytes: number
}

/** Answer of storage_cleanup_abandoned. */
export interface AbandonedDataCleanupResult {
  removedCandidateIds: string[]
  skippedCandidateIds: string[]
  bytesFreed: number
  usage: StorageUsage
}

/** Payload of "storage:audit-progress". */
export interface StorageAuditProgress {
  generation: string
  phase: string
  progress?: number | null
  rootName?: string | null
  error?: string | null
}

export interface UpdateStatus {
  channel: string
  currentVersion: string
  state: string
  deliveryMode: string
  availableVersion?: string | null
  [key: string]: unknown
}

export interface SlideshowMusic {
  name: string
  data: Blob
}

/** One encoded frame of a video export: [byte length, timestamp µs, duration µs, key 1/0]. */
export type ExportFrame = [number, number, number, 0 | 1]

export type FileDropEvent = { type: 'leave' } | { type: 'enter' | 'drop'; paths: string[] }
