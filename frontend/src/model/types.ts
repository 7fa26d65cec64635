// Records that cross the command bridge, under the names the page uses. They
// are the program's own declarations (backend/generated/commands.ts); the few below
// that narrow a text say which texts the program accepts or writes there.
import type * as Generated from '../backend/generated/commands'
import type { CommandAnswer, CommandArgs, CommandName } from '../backend/generated/commands'

export type ArgsOf<K extends CommandName> =
  Record<never, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]

/** Calls a command by name with its own arguments and answer. */
export type Invoke = <K extends CommandName>(command: K, ...args: ArgsOf<K>) => Promise<CommandAnswer<K>>

export type ThemePreference = 'light' | 'dark' | 'system'
export type ResolvedTheme = 'light' | 'dark'

export type LibraryRoot = Generated.LibraryRoot
export type PhotoKind = Generated.PhotoRecord['kind']
export type PhotoMetadata = Generated.PhotoMetadata
export type ProjectionInfo = Generated.ProjectionInfo
export type PhotoEditSummary = Generated.PhotoEditSummary
/** A photo or library video; its addresses are already the served ones (see schemeUrls). */
export type PhotoRecord = Generated.PhotoRecord
export type PhotoListQuery = Generated.PhotoListQuery
export type PhotoOverrideInput = Generated.PhotoOverrideInput
export type PhotoList = Generated.PhotoListPage
export type VideoSession = Generated.VideoSession
export type PhotoSpatialPlacement = Generated.PhotoSpatialPlacement
export type PhotoSpatialOperation = Generated.PhotoSpatialOperation

/** The program stores only the three theme texts. */
export interface AppSettings extends Omit<Generated.AppSettings, 'theme'> {
  theme: ThemePreference
}
export interface AppSettingsPatch extends Omit<Generated.AppSettingsPatch, 'theme'> {
  theme?: ThemePreference | null
}

export type CacheStats = Generated.CacheStats
export type PlatformCapabilities = Generated.AppCapabilities
export type StorageUsage = Generated.StorageUsage
export type AbandonedDataKind = Generated.AbandonedDataCandidate['kind']
export type AbandonedDataCandidate = Generated.AbandonedDataCandidate
export type OfflineRoot = Generated.OfflineRoot
export type AbandonedDataAudit = Generated.AbandonedDataAudit
export type AbandonedDataCleanupResult = Generated.AbandonedDataCleanupResult
export type StorageAuditProgress = Generated.StorageAuditProgress
export type UpdateStatus = Generated.UpdateStatus
export type PreparedShareAsset = Generated.PreparedShareAsset
export type TransferRecord = Generated.TransferRecord
export type PhotoEditInteractionState = Generated.PhotoEditInteractionState
export type PhotoEditAdjustments = Generated.PhotoEditAdjustments
/** The program's table of tone values and their slider groups, which the editor's controls are built from. */
export { TONE_SECTIONS, TONE_VALUES } from '../backend/generated/commands'

export interface SlideshowMusic {
  name: string
  data: Blob
}

/** One encoded frame of a video export: [byte length, timestamp µs, duration µs, key 1/0]. */
export type ExportFrame = [number, number, number, 0 | 1]

export type FileDropEvent = { type: 'leave' } | { type: 'enter' | 'drop'; paths: string[] }
