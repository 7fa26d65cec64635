#pragma once
#include "app/command_table.h"

namespace lumivora::app::bodies {

CommandResult app_take_pending_open_files(CommandCall& call);
CommandResult auth_take_pending_deep_links(CommandCall& call);
// Sets the sender's window to full screen or back.
CommandResult app_set_fullscreen(CommandCall& call);
CommandResult app_close_window(CommandCall& call);
// Library folders, the photo list and the viewer's photo commands.
CommandResult library_list_roots(CommandCall& call);
CommandResult library_add_root(CommandCall& call);
CommandResult library_locate_root(CommandCall& call);
CommandResult library_scan_root(CommandCall& call);
CommandResult library_remove_root(CommandCall& call);
CommandResult photo_list(CommandCall& call);
CommandResult cache_clear(CommandCall& call);
CommandResult photo_get(CommandCall& call);
CommandResult photo_set_override(CommandCall& call);
CommandResult photo_release_transient(CommandCall& call);
CommandResult photo_open_single(CommandCall& call);
CommandResult cache_stats(CommandCall& call);
CommandResult settings_get(CommandCall& call);
CommandResult transfer_list(CommandCall& call);
CommandResult library_video_thumbnail_save(CommandCall& call);
// Insta360 photos saved as equirectangular JPEG files.
CommandResult photo_export_panorama(CommandCall& call);
CommandResult photo_export_panoramas(CommandCall& call);
// Edited photos to a chosen file, and the batch export of committed edits.
CommandResult photo_edit_export(CommandCall& call);
CommandResult photo_edit_cancel_export(CommandCall& call);
CommandResult photo_batch_export_start(CommandCall& call);
CommandResult photo_batch_export_get(CommandCall& call);
CommandResult photo_batch_export_cancel(CommandCall& call);
CommandResult video_choose(CommandCall& call);
CommandResult video_open(CommandCall& call);
CommandResult library_video_open(CommandCall& call);
CommandResult video_close(CommandCall& call);
CommandResult video_export_choose(CommandCall& call);
CommandResult video_export_start(CommandCall& call);
CommandResult video_export_finish(CommandCall& call);
CommandResult video_export_cancel(CommandCall& call);
CommandResult slideshow_choose_music(CommandCall& call);
CommandResult slideshow_read_music(CommandCall& call);
CommandResult open_oauth_url(CommandCall& call);
CommandResult app_open_external(CommandCall& call);
CommandResult app_open_cloud_project(CommandCall& call);
CommandResult storage_usage(CommandCall& call);
CommandResult storage_scan_abandoned(CommandCall& call);
CommandResult storage_cancel_abandoned_scan(CommandCall& call);
CommandResult storage_cleanup_abandoned(CommandCall& call);
CommandResult settings_update(CommandCall& call);
CommandResult app_capabilities(CommandCall& call);
// Photo editing.
CommandResult photo_edit_begin(CommandCall& call);
CommandResult photo_edit_request_preview(CommandCall& call);
CommandResult photo_edit_cancel_preview(CommandCall& call);
CommandResult photo_edit_apply_auto(CommandCall& call);
CommandResult photo_edit_commit(CommandCall& call);
CommandResult photo_edit_cancel(CommandCall& call);
// Object removal and markup assets.
CommandResult photo_edit_quick_remove(CommandCall& call);
CommandResult photo_edit_cancel_quick_remove(CommandCall& call);
CommandResult photo_edit_save_generated_asset(CommandCall& call);
CommandResult photo_edit_import_markup_image(CommandCall& call);
// Showing saved files and library photos in the file manager.
CommandResult snapshot_reveal(CommandCall& call);
// Answers later through the call's reply channel: the dialog holds no async worker.
CommandResult snapshot_save(CommandCall& call);
CommandResult app_reveal_file(CommandCall& call);

// Sign-in secrets in secure storage.
CommandResult store_secret(CommandCall& call);
CommandResult read_secret(CommandCall& call);
CommandResult delete_secret(CommandCall& call);

// Dovod Ezera: preparation, its thumbnail, the transfer queue and uploads.
CommandResult photo_prepare_share(CommandCall& call);
CommandResult photo_share_thumbnail(CommandCall& call);
CommandResult transfer_queue(CommandCall& call);
CommandResult transfer_start(CommandCall& call);
CommandResult transfer_retry(CommandCall& call);
CommandResult transfer_cancel(CommandCall& call);
CommandResult transfer_complete(CommandCall& call);
CommandResult transfer_fail(CommandCall& call);
CommandResult tour_upload_cancel(CommandCall& call);
// Tours from walk-through videos.
CommandResult tour_find(CommandCall& call);
CommandResult tour_cancel(CommandCall& call);
CommandResult tour_discard(CommandCall& call);
CommandResult tour_pick(CommandCall& call);
CommandResult tour_render(CommandCall& call);
CommandResult tour_scene_thumbnail(CommandCall& call);
CommandResult tour_save_photos(CommandCall& call);
CommandResult tour_upload(CommandCall& call);
CommandResult tour_publish_keep(CommandCall& call);
CommandResult tour_publish_forget(CommandCall& call);
CommandResult tour_publishes_saved(CommandCall& call);
CommandResult tour_publish_reopen(CommandCall& call);

// Self-update.
CommandResult updater_status(CommandCall& call);
CommandResult updater_check(CommandCall& call);
CommandResult updater_download(CommandCall& call);
CommandResult updater_cancel_download(CommandCall& call);
CommandResult updater_install(CommandCall& call);
CommandResult updater_save_installer(CommandCall& call);
CommandResult updater_repair(CommandCall& call);
CommandResult updater_open_download_page(CommandCall& call);

// Checks the raw frame batch and its headers before the video export takes it.
CommandResult video_export_append(CommandCall& call);

}  // namespace lumivora::app::bodies
