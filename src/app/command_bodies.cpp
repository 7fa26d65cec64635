#include "app/command_bodies.h"

#include <thread>

#include "commands/app_settings.h"
#include "commands/catalog_reads.h"
#include "commands/edit_asset_commands.h"
#include "commands/edited_export_commands.h"
#include "commands/external_pages.h"
#include "commands/library_roots.h"
#include "commands/photo_commands.h"
#include "commands/quick_remove_commands.h"
#include "commands/photo_edit_commands.h"
#include "commands/photo_edit_commit.h"
#include "commands/saved_files.h"
#include "commands/secret_commands.h"
#include "commands/slideshow_music.h"
#include "commands/panorama_export_commands.h"
#include "commands/snapshot_save.h"
#include "commands/storage_commands.h"
#include "commands/tour_commands.h"
#include "commands/transfer_commands.h"
#include "commands/updater_commands.h"
#include "commands/video_commands.h"
#include "commands/video_export_commands.h"
#include "commands/video_posters.h"
#include "shell/app.h"
#include "startup/app_host.h"

namespace lumivora::app::bodies {
namespace {

CommandResult json_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const auto& s : items) list.push_back(s);
  return CommandOutput{false, json::write_json(list)};
}

// A header holds only tab and visible ASCII.
std::optional<std::string> header_text(const shell::HeaderList& headers, std::string_view name) {
  const auto value = shell::find_header(headers, name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return std::string(*value);
}

CommandResult answered(commands::Answer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return CommandOutput{false, std::move(*answer)};
}

// Network work runs, and answers, on the network lane: a peer that never
// answers holds none of the threads that serve the page.
CommandResult on_network_lane(CommandCall& call, std::function<commands::Answer()> work) {
  call.app.runtime().spawn_long(shell::kNetworkLane, [reply = *call.reply, work = std::move(work)] {
    auto answer = work();
    if (!answer) reply.error_message(answer.error());
    else reply.json(std::move(*answer));
  });
  return CommandOutput{false, "", true};
}


// The export commands that bind no state still reach the one NativeState.
std::shared_ptr<app_state::NativeState> native_state(CommandCall& call) {
  return call.state ? call.state : call.app.state<app_state::NativeState>();
}
// A parameter bound as a record is moved out (each is taken once); one bound
// as a value was checked by its reader when the arguments were bound.
template <class Record>
Record bound_record(CommandCall& call, std::string_view key) {
  if (auto it = call.records.find(key); it != call.records.end())
    if (auto* read = std::any_cast<Record>(&it->second)) return std::move(*read);
  return json::read_json_value<Record>(*call.value(key)).value();
}

// The build's upload settings; a running upload gives up as soon as the program starts to end.
upload::UploadSettings upload_settings(CommandCall& call) {
  auto settings = upload::default_upload_settings();
  settings.abandon = [state = native_state(call), &runtime = call.app.runtime()] {
    return state->exiting.load() || runtime.stopping();
  };
  return settings;
}

}  // namespace

CommandResult app_take_pending_open_files(CommandCall& call) {
  auto taken = app_state::take_pending_items(call.state->pending_open_files);
  if (!taken) return std::unexpected(taken.error());
  return json_list(*taken);
}

CommandResult auth_take_pending_deep_links(CommandCall& call) {
  auto taken = app_state::take_pending_items(call.state->pending_deep_links);
  if (!taken) return std::unexpected(taken.error());
  return json_list(*taken);
}

CommandResult app_set_fullscreen(CommandCall& call) {
  auto* window = call.app.window();
  if (!window) return std::unexpected(std::string("The window is not available"));
  const auto* on = call.value("fullscreen");
  window->set_fullscreen(on && on->as_bool());
  return CommandOutput{};
}

// The page asks once its own close question was answered; the window asks the page again.
CommandResult app_close_window(CommandCall& call) {
  auto* window = call.app.window();
  if (!window) return std::unexpected(std::string("The window is not available"));
  window->close();
  return CommandOutput{};
}

CommandResult library_list_roots(CommandCall& call) { return answered(commands::library_list_roots(call.state)); }
CommandResult library_add_root(CommandCall& call) { return answered(commands::library_add_root(call.app, call.state)); }
CommandResult library_locate_root(CommandCall& call) {
  return answered(commands::library_locate_root(call.app, call.state, call.text("rootId")));
}
CommandResult library_scan_root(CommandCall& call) {
  return answered(commands::library_scan_root(startup::host_for_app(call.app), call.state, call.text("rootId")));
}
CommandResult library_remove_root(CommandCall& call) {
  return answered(commands::library_remove_root(startup::host_for_app(call.app), call.state, call.text("rootId")));
}
CommandResult photo_list(CommandCall& call) {
  std::optional<models::PhotoListQuery> query;
  if (call.has("query")) query = bound_record<models::PhotoListQuery>(call, "query");
  auto listed = answered(commands::photo_list(call.state, query ? &*query : nullptr));
  // The first list is the first screen's: start-up's own work waited for it.
  call.app.start_deferred_work();
  return listed;
}
CommandResult cache_clear(CommandCall& call) { return answered(commands::cache_clear(startup::host_for_app(call.app), call.state)); }
CommandResult photo_get(CommandCall& call) {
  return answered(commands::photo_get(startup::host_for_app(call.app), call.state, call.text("photoId")));
}
CommandResult photo_set_override(CommandCall& call) {
  return answered(commands::photo_set_override(call.state, bound_record<models::PhotoOverrideInput>(call, "input")));
}
CommandResult photo_open_single(CommandCall& call) {
  return answered(commands::photo_open_single(startup::host_for_app(call.app), call.state, call.text("path")));
}
CommandResult photo_release_transient(CommandCall& call) {
  return answered(commands::photo_release_transient(call.state, call.text("photoId")));
}

CommandResult cache_stats(CommandCall& call) { return answered(commands::cache_stats(call.state)); }
CommandResult settings_get(CommandCall& call) { return answered(commands::settings_get(call.state)); }
CommandResult transfer_list(CommandCall& call) { return answered(commands::transfer_list(call.state)); }

CommandResult library_video_thumbnail_save(CommandCall& call) {
  return answered(commands::library_video_thumbnail_save(startup::host_for_app(call.app), call.state,
                                                         call.text("photoId"), call.text("fingerprint"),
                                                         call.text("jpeg")));
}
CommandResult slideshow_choose_music(CommandCall& call) {
  return answered(commands::slideshow_choose_music(call.app.dialogs(), call.state));
}
CommandResult slideshow_read_music(CommandCall& call) {
  auto bytes = commands::slideshow_read_music(startup::host_for_app(call.app), call.state, call.text("id"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return CommandOutput{true, std::move(*bytes)};
}
CommandResult open_oauth_url(CommandCall& call) {
  return answered(commands::open_oauth_url(call.app.opener(), call.text("url")));
}
CommandResult app_open_external(CommandCall& call) {
  return answered(commands::app_open_external(call.app.opener(), call.text("destination")));
}
CommandResult app_open_cloud_project(CommandCall& call) {
  return answered(commands::app_open_cloud_project(call.app.opener(), call.text("projectUrl")));
}
CommandResult storage_usage(CommandCall& call) {
  return answered(commands::storage_usage(startup::host_for_app(call.app), call.state));
}
CommandResult storage_scan_abandoned(CommandCall& call) {
  return answered(commands::storage_scan_abandoned(startup::host_for_app(call.app), call.state,
                                                   bound_record<models::AbandonedDataScanRequest>(call, "request")));
}
CommandResult storage_cancel_abandoned_scan(CommandCall& call) {
  return answered(commands::storage_cancel_abandoned_scan(call.state, call.text("generation")));
}
CommandResult storage_cleanup_abandoned(CommandCall& call) {
  return answered(
      commands::storage_cleanup_abandoned(startup::host_for_app(call.app), call.state,
                                          bound_record<models::AbandonedDataCleanupInput>(call, "input")));
}
CommandResult video_choose(CommandCall& call) {
  return answered(commands::video_choose(call.app.dialogs(), call.state));
}
CommandResult video_open(CommandCall& call) {
  return answered(commands::video_open(startup::host_for_app(call.app), call.state, call.text("path"),
                                       call.app.scheme_base("lumivora-video")));
}
CommandResult library_video_open(CommandCall& call) {
  return answered(commands::library_video_open(startup::host_for_app(call.app), call.state, call.text("photoId"),
                                               call.app.scheme_base("lumivora-video")));
}
CommandResult photo_export_panorama(CommandCall& call) {
  return answered(commands::photo_export_panorama(call.app.dialogs(), startup::host_for_app(call.app), call.state,
                                                  call.text("photoId")));
}
CommandResult photo_export_panoramas(CommandCall& call) {
  return answered(commands::photo_export_panoramas(call.app.dialogs(), startup::host_for_app(call.app), call.state,
                                                   bound_record<std::vector<std::string>>(call, "photoIds")));
}
CommandResult photo_edit_export(CommandCall& call) {
  return answered(commands::photo_edit_export(call.app.dialogs(), startup::host_for_app(call.app), call.state,
                                              bound_record<models::PhotoEditExportInput>(call, "input")));
}
CommandResult photo_edit_cancel_export(CommandCall& call) {
  return answered(commands::photo_edit_cancel_export(startup::host_for_app(call.app), call.state,
                                                     call.text("sessionId")));
}
CommandResult photo_batch_export_start(CommandCall& call) {
  return answered(commands::photo_batch_export_start(call.app.dialogs(), startup::host_for_app(call.app), call.state,
                                                     bound_record<models::PhotoBatchExportStartInput>(call, "input")));
}
CommandResult photo_batch_export_get(CommandCall& call) { return answered(commands::photo_batch_export_get(call.state)); }
CommandResult photo_batch_export_cancel(CommandCall& call) {
  return answered(commands::photo_batch_export_cancel(startup::host_for_app(call.app), call.state, call.text("jobId")));
}
CommandResult video_close(CommandCall& call) { return answered(commands::video_close(call.state, call.text("id"))); }
CommandResult video_export_choose(CommandCall& call) {
  return answered(commands::video_export_choose(call.app.dialogs(), call.state, call.text("suggestedFileName")));
}
CommandResult video_export_start(CommandCall& call) {
  return answered(commands::video_export_start(startup::host_for_app(call.app), call.state,
                                               bound_record<models::VideoExportStart>(call, "input")));
}
CommandResult video_export_finish(CommandCall& call) {
  return answered(commands::video_export_finish(startup::host_for_app(call.app), native_state(call),
                                                bound_record<models::VideoExportFinish>(call, "input")));
}
CommandResult video_export_cancel(CommandCall& call) {
  return answered(commands::video_export_cancel(startup::host_for_app(call.app), native_state(call), call.text("id")));
}
CommandResult settings_update(CommandCall& call) {
  return answered(commands::settings_update(call.state, bound_record<models::AppSettingsPatch>(call, "patch")));
}
CommandResult app_capabilities(CommandCall&) { return answered(commands::app_capabilities()); }

CommandResult photo_edit_begin(CommandCall& call) {
  return answered(commands::photo_edit_begin(startup::host_for_app(call.app), call.state, call.text("photoId")));
}
CommandResult photo_edit_request_preview(CommandCall& call) {
  return answered(commands::photo_edit_request_preview(startup::host_for_app(call.app), call.state,
                                                       call.text("sessionId"),
                                                       bound_record<models::PhotoEditPreviewRequest>(call, "request")));
}
CommandResult photo_edit_cancel_preview(CommandCall& call) {
  return answered(commands::photo_edit_cancel_preview(call.state, call.text("sessionId"), call.text("generation")));
}
CommandResult photo_edit_apply_auto(CommandCall& call) {
  return answered(commands::photo_edit_apply_auto(startup::host_for_app(call.app), call.state,
                                                  call.text("sessionId"),
                                                  bound_record<models::PhotoEditAutoRequest>(call, "request")));
}
CommandResult photo_edit_commit(CommandCall& call) {
  std::optional<models::PhotoEditInteractionState> given;
  if (call.has("interaction")) given = bound_record<models::PhotoEditInteractionState>(call, "interaction");
  return answered(commands::photo_edit_commit(startup::host_for_app(call.app), call.state, call.text("sessionId"),
                                              bound_record<models::PhotoEditDocument>(call, "document"), given));
}
CommandResult photo_edit_cancel(CommandCall& call) {
  return answered(commands::photo_edit_cancel(call.state, call.text("sessionId")));
}
CommandResult photo_edit_quick_remove(CommandCall& call) {
  return answered(commands::photo_edit_quick_remove(startup::host_for_app(call.app), call.state, call.text("sessionId"),
                                                    bound_record<models::PhotoQuickRemoveRequest>(call, "request")));
}
CommandResult photo_edit_cancel_quick_remove(CommandCall& call) {
  return answered(
      commands::photo_edit_cancel_quick_remove(call.state, call.text("sessionId"), call.text("generation")));
}
CommandResult photo_edit_save_generated_asset(CommandCall& call) {
  return answered(commands::photo_edit_save_generated_asset(
      call.state, call.text("sessionId"), bound_record<models::PhotoEditGeneratedAssetInput>(call, "input")));
}
CommandResult photo_edit_import_markup_image(CommandCall& call) {
  return answered(commands::photo_edit_import_markup_image(startup::host_for_app(call.app), call.app.dialogs(),
                                                           call.state, call.text("sessionId")));
}

CommandResult snapshot_reveal(CommandCall& call) {
  return answered(commands::snapshot_reveal(call.app.opener(), call.text("path")));
}
CommandResult snapshot_save(CommandCall& call) {
  shell::ReplyChannel reply = *call.reply;
  commands::snapshot_save(
      call.app.dialogs(), startup::host_for_app(call.app),
      // Dialogs run on threads of their own, as the shell's dialog service expects.
      [](std::function<void()> task) { std::thread(std::move(task)).detach(); }, call.state,
      bound_record<models::SnapshotSaveInput>(call, "input"), [reply](commands::Answer answer) {
        if (!answer) reply.error_message(answer.error());
        else reply.json(std::move(*answer));
      });
  return CommandOutput{false, "", true};
}
CommandResult app_reveal_file(CommandCall& call) {
  return answered(commands::app_reveal_file(call.app.opener(), call.state, call.text("photoId")));
}

CommandResult store_secret(CommandCall& call) {
  auto where = secrets::default_secure_storage_location();
  if (!where) return std::unexpected(where.error());
  return answered(commands::store_secret(call.state, *where, call.text("key"), call.text("value")));
}
CommandResult read_secret(CommandCall& call) {
  auto where = secrets::default_secure_storage_location();
  if (!where) return std::unexpected(where.error());
  return answered(commands::read_secret(*where, call.text("key")));
}
CommandResult delete_secret(CommandCall& call) {
  auto where = secrets::default_secure_storage_location();
  if (!where) return std::unexpected(where.error());
  return answered(commands::delete_secret(call.state, *where, call.text("key")));
}

CommandResult photo_prepare_share(CommandCall& call) {
  return answered(commands::photo_prepare_share(startup::host_for_app(call.app), call.state, call.text("photoId")));
}
CommandResult photo_share_thumbnail(CommandCall& call) {
  auto bytes = commands::photo_share_thumbnail(startup::host_for_app(call.app), call.state, call.text("photoId"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return CommandOutput{true, std::move(*bytes)};
}
CommandResult transfer_queue(CommandCall& call) {
  return answered(commands::transfer_queue(startup::host_for_app(call.app), call.state,
                                           bound_record<models::TransferStartInput>(call, "input"),
                                           upload_settings(call)));
}
CommandResult transfer_start(CommandCall& call) {
  return on_network_lane(call, [host = startup::host_for_app(call.app), state = call.state, id = call.text("transferId"),
                                settings = upload_settings(call)] {
    return commands::transfer_start(host, state, id, settings);
  });
}
CommandResult transfer_retry(CommandCall& call) {
  upload::RetryRequest request{call.text("transferId"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (call.value("preparedAssetId")) request.prepared_asset_id = call.text("preparedAssetId");
  if (call.value("uploadUrl")) request.upload_url = call.text("uploadUrl");
  if (call.value("method")) request.method = call.text("method");
  if (call.has("headers")) request.headers = bound_record<models::HeaderMap>(call, "headers");
  return on_network_lane(call, [host = startup::host_for_app(call.app), state = call.state, request,
                                settings = upload_settings(call)] {
    return commands::transfer_retry(host, state, request, settings);
  });
}
CommandResult transfer_cancel(CommandCall& call) {
  return answered(commands::transfer_cancel(startup::host_for_app(call.app), call.state, call.text("transferId")));
}
CommandResult transfer_complete(CommandCall& call) {
  return answered(commands::transfer_complete(startup::host_for_app(call.app), call.state, call.text("transferId"),
                                              call.text("shareUrl")));
}
CommandResult transfer_fail(CommandCall& call) {
  return answered(commands::transfer_fail(startup::host_for_app(call.app), call.state, call.text("transferId"),
                                          call.text("errorMessage")));
}
CommandResult tour_upload_cancel(CommandCall& call) { return answered(commands::tour_upload_cancel(call.text("uploadId"))); }
CommandResult tour_find(CommandCall& call) {
  return answered(commands::tour_find(startup::host_for_app(call.app), native_state(call), call.text("tourId"),
                                      call.text("sessionId")));
}
CommandResult tour_cancel(CommandCall& call) { return answered(commands::tour_cancel(call.text("tourId"))); }
CommandResult tour_discard(CommandCall& call) {
  return answered(commands::tour_discard(native_state(call), call.text("tourId")));
}
CommandResult tour_pick(CommandCall& call) {
  return answered(commands::tour_pick(startup::host_for_app(call.app), call.text("tourId"),
                                      bound_record<std::uint8_t>(call, "density")));
}
CommandResult tour_render(CommandCall& call) {
  return answered(commands::tour_render(startup::host_for_app(call.app), native_state(call), call.text("tourId"),
                                        bound_record<std::vector<std::uint64_t>>(call, "rows")));
}
CommandResult tour_scene_thumbnail(CommandCall& call) {
  auto bytes = commands::tour_scene_thumbnail(startup::host_for_app(call.app), call.text("tourId"),
                                              bound_record<std::uint64_t>(call, "row"));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return CommandOutput{true, std::move(*bytes)};
}
CommandResult tour_save_photos(CommandCall& call) {
  return answered(commands::tour_save_photos(call.app.dialogs(), startup::host_for_app(call.app), native_state(call),
                                             call.text("tourId"), call.text("title"),
                                             bound_record<std::vector<models::TourPhoto>>(call, "photos")));
}
CommandResult tour_upload(CommandCall& call) {
  return on_network_lane(call, [host = startup::host_for_app(call.app), state = native_state(call),
                                input = bound_record<models::SceneUpload>(call, "input"),
                                settings = upload_settings(call)] {
    return commands::tour_upload(host, state, input, settings);
  });
}
CommandResult tour_publish_keep(CommandCall& call) {
  return answered(commands::tour_publish_keep(startup::host_for_app(call.app), native_state(call),
                                              call.text("tourId"), *call.value("record")));
}
CommandResult tour_publish_forget(CommandCall& call) {
  return answered(
      commands::tour_publish_forget(startup::host_for_app(call.app), native_state(call), call.text("tourId")));
}
CommandResult tour_publishes_saved(CommandCall& call) {
  return answered(commands::tour_publishes_saved(startup::host_for_app(call.app), native_state(call)));
}
CommandResult tour_publish_reopen(CommandCall& call) {
  return answered(
      commands::tour_publish_reopen(startup::host_for_app(call.app), native_state(call), call.text("tourId")));
}

CommandResult updater_status(CommandCall& call) {
  return answered(commands::updater_status(commands::updater_context_for_app(call.app)));
}
CommandResult updater_check(CommandCall& call) {
  return on_network_lane(call, [context = commands::updater_context_for_app(call.app)] {
    return commands::updater_check(context);
  });
}
CommandResult updater_download(CommandCall& call) {
  return on_network_lane(call, [context = commands::updater_context_for_app(call.app)] {
    return commands::updater_download(context);
  });
}
CommandResult updater_cancel_download(CommandCall&) { return answered(commands::updater_cancel_download()); }
CommandResult updater_install(CommandCall& call) {
  return answered(commands::updater_install(commands::updater_context_for_app(call.app), native_state(call),
                                            commands::install_target_for_app(call.app)));
}
CommandResult updater_save_installer(CommandCall& call) {
  return answered(commands::updater_save_installer(commands::updater_context_for_app(call.app), call.app.dialogs(),
                                                   native_state(call)));
}
CommandResult updater_repair(CommandCall& call) {
  return on_network_lane(call, [context = commands::updater_context_for_app(call.app), state = native_state(call),
                                target = commands::install_target_for_app(call.app)] {
    return commands::updater_repair(context, state, target);
  });
}
CommandResult updater_open_download_page(CommandCall& call) {
  return answered(commands::updater_open_download_page(call.app.opener()));
}

CommandResult video_export_append(CommandCall& call) {
  if (!call.payload.is_bytes) return std::unexpected(std::string("The frames must come as bytes."));
  const auto id = header_text(call.headers, "x-export-id");
  const auto frames = header_text(call.headers, "x-export-frames");
  if (!id) return std::unexpected(std::string("The x-export-id header is missing."));
  if (!frames) return std::unexpected(std::string("The x-export-frames header is missing."));
  // Written to the file straight from the received request body.
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(call.payload.data.data()),
                                           call.payload.data.size());
  return answered(commands::video_export_append(startup::host_for_app(call.app), native_state(call), *id, *frames,
                                                body));
}

}  // namespace lumivora::app::bodies
