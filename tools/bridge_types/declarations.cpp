/*
 * Pairs each event's name with the type of its payload, given either as a function that yields a
 * record's shape or as TypeScript text. A second function returns fixed TypeScript declarations
 * for types that no record describes. The two meet in StorageAuditProgress: the event table only
 * names it and the fixed text declares it, so a rename has to be made in both places.
 */
#include "declarations.h"

#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/tour_records.h"
#include "models/transfer_settings.h"

namespace lumivora::bridge_types {
namespace {

namespace m = models;

// Stores the address of shape_of<T> without calling it, so the shape is only worked out when a
// reader calls the pointer.
template <class T>
constexpr Declared record(std::string_view name) {
  return {name, &json::shape_of<T>};
}
// Leaves shape null, so a reader has to test it before calling it and take the text instead.
constexpr Declared by_hand(std::string_view name, std::string_view type) { return {name, nullptr, type}; }

}  // namespace

std::span<const Declared> event_declarations() {
  // Static, because the returned span only points at the array and would dangle if it were a
  // local.
  static const Declared events[] = {
      by_hand("library:changed", "{ rootId?: string }"),
      record<m::LibraryScanProgress>("library:scan-progress"),
      by_hand("app:open-files", "{ paths: string[] }"),
      record<m::UpdateStatus>("updater:changed"),
      record<m::TransferRecord>("transfer:changed"),
      record<m::TourProgress>("tour:progress"),
      record<m::TourUploadProgress>("tour:upload"),
      record<m::PhotoBatchExportJob>("photo:batch-export-progress"),
      by_hand("storage:audit-progress", "StorageAuditProgress"),
  };
  return events;
}

// The answers (json::HandTyped) and payloads the program writes member by
// member rather than from a record; kept in step with their writers by hand.
std::string_view hand_typed_declarations() {
  // The raw string ends at the first closing parenthesis directly followed by a double quote, so
  // the TypeScript inside must not contain that pair.
  return R"(/** A folder of saved photos (photo_export_panoramas, tour_save_photos). */
export interface SavedPhotoFolder {
  folder: string
  files: string[]
}

/** Local space the program's own data takes (storage_usage). */
export interface StorageUsage {
  totalBytes: number
  cacheBytes: number
  cacheLimitBytes: number
  cacheFileCount: number
  catalogBytes: number
  savedEditCount: number
  lastAuditAt?: string
}

export interface AbandonedDataCandidate {
  id: string
  kind: 'missing-photo' | 'unreferenced-cache'
  rootId?: string
  rootName?: string
  relativePath: string
  missingSinceAt?: string
  bytes: number
  hasSavedEdit?: boolean
}

export interface OfflineRoot {
  rootId: string
  name: string
  path: string
}

/** storage_scan_abandoned */
export interface AbandonedDataAudit {
  auditId: string
  generation: string
  scannedAt: string
  candidates: AbandonedDataCandidate[]
  offlineRoots: OfflineRoot[]
  reclaimableBytes: number
}

/** storage_cleanup_abandoned */
export interface AbandonedDataCleanupResult {
  removedCandidateIds: string[]
  skippedCandidateIds: string[]
  bytesFreed: number
  usage: StorageUsage
}

/** "storage:audit-progress" */
export interface StorageAuditProgress {
  generation: string
  phase: string
  progress?: number | null
  rootName?: string | null
  error?: string | null
}
)";
}

}  // namespace lumivora::bridge_types
