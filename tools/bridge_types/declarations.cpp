#include "declarations.h"

#include <optional>
#include <string>
#include <vector>

#include "commands/app_settings.h"
#include "catalog/housekeeping.h"
#include "catalog/photo_list.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "photo_edit/edit_session.h"
#include "tour/tour_find.h"
#include "upload/share_preparation.h"
#include "video_sessions/video_sessions.h"
#include "models/edit_requests.h"
#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/spatial_operations.h"
#include "models/tour_records.h"
#include "models/transfer_settings.h"
#include "models/video_records.h"

namespace lumivora::bridge_types {
namespace {

namespace m = models;

template <class T>
constexpr Declared record(std::string_view name) {
  return {name, &json::shape_of<T>};
}
template <class T>
constexpr Declared or_null(std::string_view name) {
  return {name, &json::shape_of<std::optional<T>>};
}
constexpr Declared by_hand(std::string_view name, std::string_view type) { return {name, nullptr, type}; }
constexpr Declared nothing(std::string_view name) { return by_hand(name, "null"); }
constexpr Declared bytes(std::string_view name) { return by_hand(name, "ArrayBuffer | Uint8Array"); }

using Text = std::string;
using Texts = std::vector<std::string>;

}  // namespace

std::span<const Declared> answer_declarations() {
  static const Declared answers[] = {
      // Library and photos
      record<std::vector<m::LibraryRoot>>("library_list_roots"),
      or_null<m::LibraryRoot>("library_add_root"),
      nothing("library_remove_root"),
      or_null<m::LibraryRoot>("library_locate_root"),
      nothing("library_scan_root"),
      record<catalog::PhotoListPage>("photo_list"),
      record<m::PhotoRecord>("photo_get"),
      record<m::PhotoRecord>("photo_open_single"),
      nothing("photo_release_transient"),
      record<m::PhotoRecord>("photo_set_override"),
      record<video_sessions::VideoSession>("library_video_open"),
      record<Text>("library_video_thumbnail_save"),
      // Photo editing
      record<photo_edit::PhotoEditSessionState>("photo_edit_begin"),
      record<m::PhotoEditPreviewAsset>("photo_edit_request_preview"),
      nothing("photo_edit_cancel_preview"),
      record<photo_edit::PhotoEditSessionState>("photo_edit_apply_auto"),
      record<m::PhotoRecord>("photo_edit_commit"),
      nothing("photo_edit_cancel"),
      or_null<Text>("photo_edit_export"),
      nothing("photo_edit_cancel_export"),
      or_null<m::PhotoEditAsset>("photo_edit_import_markup_image"),
      record<m::PhotoEditAsset>("photo_edit_save_generated_asset"),
      record<local_inpaint::PhotoQuickRemoveResult>("photo_edit_quick_remove"),
      record<bool>("photo_edit_cancel_quick_remove"),
      // Export, snapshots, batch export, sharing and music
      or_null<Text>("photo_export_panorama"),
      by_hand("photo_export_panoramas", "SavedPhotoFolder | null"),
      or_null<m::PhotoBatchExportJob>("photo_batch_export_start"),
      or_null<m::PhotoBatchExportJob>("photo_batch_export_get"),
      record<m::PhotoBatchExportJob>("photo_batch_export_cancel"),
      or_null<Text>("snapshot_save"),
      nothing("snapshot_reveal"),
      record<upload::PreparedShareAsset>("photo_prepare_share"),
      bytes("photo_share_thumbnail"),
      or_null<m::SlideshowMusicChoice>("slideshow_choose_music"),
      bytes("slideshow_read_music"),
      // Video
      or_null<Text>("video_choose"),
      record<video_sessions::VideoSession>("video_open"),
      nothing("video_close"),
      or_null<Text>("video_export_choose"),
      record<Text>("video_export_start"),
      nothing("video_export_append"),
      record<Text>("video_export_finish"),
      nothing("video_export_cancel"),
      // Tours
      record<tour::TourFindResult>("tour_find"),
      nothing("tour_cancel"),
      record<m::TourPick>("tour_pick"),
      record<std::vector<m::TourSceneImage>>("tour_render"),
      by_hand("tour_save_photos", "SavedPhotoFolder | null"),
      bytes("tour_scene_thumbnail"),
      nothing("tour_upload"),
      nothing("tour_upload_cancel"),
      nothing("tour_discard"),
      nothing("tour_publish_keep"),
      nothing("tour_publish_forget"),
      record<std::vector<m::SavedTourPublish>>("tour_publishes_saved"),
      nothing("tour_publish_reopen"),
      // Storage and cache
      record<catalog::CacheStats>("cache_stats"),
      record<catalog::CacheStats>("cache_clear"),
      by_hand("storage_usage", "StorageUsage"),
      by_hand("storage_scan_abandoned", "AbandonedDataAudit"),
      record<bool>("storage_cancel_abandoned_scan"),
      by_hand("storage_cleanup_abandoned", "AbandonedDataCleanupResult"),
      // Cloud transfers
      record<std::vector<m::TransferRecord>>("transfer_list"),
      record<m::TransferRecord>("transfer_queue"),
      record<m::TransferRecord>("transfer_start"),
      record<m::TransferRecord>("transfer_retry"),
      record<m::TransferRecord>("transfer_cancel"),
      record<m::TransferRecord>("transfer_complete"),
      record<m::TransferRecord>("transfer_fail"),
      // Settings, application, secrets and sign-in
      record<m::AppSettings>("settings_get"),
      record<m::AppSettings>("settings_update"),
      record<commands::AppCapabilities>("app_capabilities"),
      nothing("app_reveal_file"),
      nothing("app_set_fullscreen"),
      nothing("app_close_window"),
      nothing("app_open_external"),
      nothing("app_open_cloud_project"),
      record<Texts>("app_take_pending_open_files"),
      record<Texts>("auth_take_pending_deep_links"),
      nothing("store_secret"),
      or_null<Text>("read_secret"),
      nothing("delete_secret"),
      nothing("open_oauth_url"),
      // Self-update
      record<m::UpdateStatus>("updater_status"),
      record<m::UpdateStatus>("updater_check"),
      record<m::UpdateStatus>("updater_download"),
      nothing("updater_cancel_download"),
      nothing("updater_install"),
      or_null<Text>("updater_save_installer"),
      nothing("updater_repair"),
      nothing("updater_open_download_page"),
  };
  return answers;
}

std::span<const Declared> event_declarations() {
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

// The answers and payloads the program writes member by member rather than
// from a record; kept in step with their writers by hand.
std::string_view hand_typed_declarations() {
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
