#include "app/command_table.h"

#include "app/command_bodies.h"
#include "json/argument_source.h"
#include "models/edit_requests.h"
#include "models/spatial_operations.h"
#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/tour_records.h"
#include "models/transfer_settings.h"
#include "models/video_records.h"
#include "shell/app.h"

namespace lumivora::app {
namespace {

// Parameters the body reads as generic values. Scalars are read into their
// type (one copy of a text) and kept as a value.
template <class T>
std::optional<std::string> keeps_value(json::ArgumentSource& body, CommandCall& call, std::string_view key) {
  json::Value kept;
  if constexpr (std::is_same_v<T, json::Value>) {
    if (auto read = body.read_value(kept); !read) return read.error();
  } else {
    T read{};
    if (auto st = json::Codec<T>::read(body, read); !st) return st.error();
    kept = json::Value(std::move(read));
  }
  call.values.emplace(std::string(key), std::move(kept));
  return std::nullopt;
}

// Parameters the body takes as records: read straight from the text, once.
template <class T>
std::optional<std::string> reads_record(json::ArgumentSource& body, CommandCall& call, std::string_view key) {
  T read{};
  if (auto st = json::Codec<T>::read(body, read); !st) return st.error();
  call.records.emplace(key, std::move(read));
  return std::nullopt;
}

using TextMap = std::map<std::string, std::string>;

CommandParam app_handle() { return {ParamSource::App, "app"}; }
CommandParam state() { return {ParamSource::NativeState, "state"}; }
CommandParam updater_state() { return {ParamSource::UpdaterState, "state"}; }
CommandParam native_state() { return {ParamSource::NativeState, "nativeState"}; }
CommandParam window() { return {ParamSource::Window, "window"}; }
CommandParam whole_request() { return {ParamSource::WholeRequest, ""}; }
CommandParam text(std::string_view key) { return {ParamSource::Required, key, &keeps_value<std::string>}; }
CommandParam opt_text(std::string_view key) { return {ParamSource::Optional, key, &keeps_value<std::string>}; }
CommandParam flag(std::string_view key) { return {ParamSource::Required, key, &keeps_value<bool>}; }
CommandParam small_count(std::string_view key) { return {ParamSource::Required, key, &keeps_value<std::uint8_t>}; }
CommandParam unsigned_int(std::string_view key) { return {ParamSource::Required, key, &keeps_value<std::uint64_t>}; }
CommandParam texts(std::string_view key) {
  return {ParamSource::Required, key, &reads_record<std::vector<std::string>>};
}
CommandParam unsigned_ints(std::string_view key) {
  return {ParamSource::Required, key, &reads_record<std::vector<std::uint64_t>>};
}
CommandParam text_map(std::string_view key) { return {ParamSource::Required, key, &reads_record<TextMap>}; }
CommandParam any_value(std::string_view key) { return {ParamSource::Required, key, &keeps_value<json::Value>}; }
// Records bind through their own readers, so a bad record is refused with the
// reader's message before the body runs. Records whose module is not built
// yet bind as any JSON value and their body answers that it is not there.
template <class Record = json::Value>
CommandParam record(std::string_view key) {
  if constexpr (std::is_same_v<Record, json::Value>) return {ParamSource::Required, key, &keeps_value<Record>};
  else return {ParamSource::Required, key, &reads_record<Record>};
}
template <class Record>
CommandParam opt_record(std::string_view key) {
  return {ParamSource::Optional, key, &reads_record<Record>};
}

constexpr auto Sync = CommandKind::Sync;
constexpr auto Async = CommandKind::Async;
constexpr bool Permit = true;
constexpr bool NoPermit = false;

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      // Library and photos
      {"library_list_roots", Sync, {state()}, Permit, &bodies::library_list_roots},
      {"library_add_root", Async, {app_handle(), state()}, Permit, &bodies::library_add_root},
      {"library_remove_root", Sync, {app_handle(), state(), text("rootId")}, Permit, &bodies::library_remove_root},
      {"library_locate_root", Async, {app_handle(), state(), text("rootId")}, Permit, &bodies::library_locate_root},
      {"library_scan_root", Sync, {app_handle(), state(), text("rootId")}, Permit, &bodies::library_scan_root},
      {"photo_list", Sync, {state(), opt_record<models::PhotoListQuery>("query")}, NoPermit, &bodies::photo_list},
      {"photo_get", Async, {app_handle(), state(), text("photoId")}, Permit, &bodies::photo_get},
      {"photo_open_single", Async, {app_handle(), state(), text("path")}, Permit, &bodies::photo_open_single},
      {"photo_release_transient", Sync, {state(), text("photoId")}, Permit, &bodies::photo_release_transient},
      {"photo_set_override", Sync, {state(), record<models::PhotoOverrideInput>("input")}, Permit,
       &bodies::photo_set_override},
      {"library_video_open", Async, {state(), text("photoId")}, Permit, &bodies::library_video_open},
      {"library_video_thumbnail_save", Async, {state(), text("photoId"), text("fingerprint"), text("jpeg")}, Permit,
       &bodies::library_video_thumbnail_save},
      // Photo editing
      {"photo_edit_begin", Async, {app_handle(), state(), text("photoId")}, Permit, &bodies::photo_edit_begin},
      {"photo_edit_request_preview", Async,
       {app_handle(), state(), text("sessionId"), record<models::PhotoEditPreviewRequest>("request")}, Permit,
       &bodies::photo_edit_request_preview},
      {"photo_edit_cancel_preview", Sync, {state(), text("sessionId"), text("generation")}, NoPermit,
       &bodies::photo_edit_cancel_preview},
      {"photo_edit_apply_auto", Async,
       {app_handle(), state(), text("sessionId"), record<models::PhotoEditAutoRequest>("request")}, Permit,
       &bodies::photo_edit_apply_auto},
      {"photo_edit_commit", Async,
       {app_handle(), state(), text("sessionId"), record<models::PhotoEditDocument>("document"),
        opt_record<models::PhotoEditInteractionState>("interaction")},
       Permit, &bodies::photo_edit_commit},
      {"photo_edit_cancel", Sync, {state(), text("sessionId")}, NoPermit, &bodies::photo_edit_cancel},
      {"photo_edit_export", Async, {app_handle(), state(), record<models::PhotoEditExportInput>("input")}, Permit,
       &bodies::photo_edit_export},
      {"photo_edit_cancel_export", Sync, {app_handle(), state(), text("sessionId")}, NoPermit,
       &bodies::photo_edit_cancel_export},
      {"photo_edit_import_markup_image", Async, {app_handle(), state(), text("sessionId")}, Permit,
       &bodies::photo_edit_import_markup_image},
      {"photo_edit_save_generated_asset", Sync,
       {state(), text("sessionId"), record<models::PhotoEditGeneratedAssetInput>("input")}, Permit,
       &bodies::photo_edit_save_generated_asset},
      {"photo_edit_quick_remove", Async,
       {app_handle(), state(), text("sessionId"), record<models::PhotoQuickRemoveRequest>("request")}, Permit,
       &bodies::photo_edit_quick_remove},
      {"photo_edit_cancel_quick_remove", Sync, {state(), text("sessionId"), text("generation")}, NoPermit,
       &bodies::photo_edit_cancel_quick_remove},
      // Export, snapshots, batch export, sharing and music
      {"photo_export_panorama", Async, {app_handle(), state(), text("photoId")}, Permit,
       &bodies::photo_export_panorama},
      {"photo_export_panoramas", Async, {app_handle(), state(), texts("photoIds")}, Permit,
       &bodies::photo_export_panoramas},
      {"photo_batch_export_start", Async,
       {app_handle(), state(), record<models::PhotoBatchExportStartInput>("input")}, Permit,
       &bodies::photo_batch_export_start},
      {"photo_batch_export_get", Sync, {state()}, NoPermit, &bodies::photo_batch_export_get},
      {"photo_batch_export_cancel", Sync, {app_handle(), state(), text("jobId")}, NoPermit,
       &bodies::photo_batch_export_cancel},
      {"snapshot_save", Async, {app_handle(), state(), record<models::SnapshotSaveInput>("input")}, Permit,
       &bodies::snapshot_save},
      {"snapshot_reveal", Sync, {text("path")}, NoPermit, &bodies::snapshot_reveal},
      {"photo_prepare_share", Async, {app_handle(), state(), text("photoId")}, Permit, &bodies::photo_prepare_share},
      {"photo_share_thumbnail", Async, {state(), text("photoId")}, Permit, &bodies::photo_share_thumbnail},
      {"slideshow_choose_music", Async, {app_handle(), state()}, Permit, &bodies::slideshow_choose_music},
      {"slideshow_read_music", Async, {state(), text("id")}, Permit, &bodies::slideshow_read_music},
      // Video
      {"video_choose", Async, {app_handle(), state()}, NoPermit, &bodies::video_choose},
      {"video_open", Async, {state(), text("path")}, Permit, &bodies::video_open},
      {"video_close", Sync, {state(), text("id")}, NoPermit, &bodies::video_close},
      {"video_export_choose", Async, {app_handle(), state(), text("suggestedFileName")}, Permit,
       &bodies::video_export_choose},
      {"video_export_start", Async, {state(), record<models::VideoExportStart>("input")}, Permit,
       &bodies::video_export_start},
      {"video_export_append", Async, {whole_request()}, NoPermit, &bodies::video_export_append},
      {"video_export_finish", Async, {record<models::VideoExportFinish>("input")}, NoPermit,
       &bodies::video_export_finish},
      {"video_export_cancel", Async, {text("id")}, NoPermit, &bodies::video_export_cancel},
      // Tours
      {"tour_find", Async, {app_handle(), state(), text("tourId"), text("sessionId")}, Permit, &bodies::tour_find},
      {"tour_cancel", Sync, {text("tourId")}, NoPermit, &bodies::tour_cancel},
      {"tour_pick", Async, {text("tourId"), small_count("density")}, NoPermit, &bodies::tour_pick},
      {"tour_render", Async, {state(), text("tourId"), unsigned_ints("rows")}, Permit, &bodies::tour_render},
      {"tour_save_photos", Async,
       {app_handle(), state(), text("tourId"), text("title"), record<std::vector<models::TourPhoto>>("photos")}, Permit,
       &bodies::tour_save_photos},
      {"tour_scene_thumbnail", Async, {text("tourId"), unsigned_int("row")}, NoPermit, &bodies::tour_scene_thumbnail},
      {"tour_upload", Async, {app_handle(), state(), record<models::SceneUpload>("input")}, Permit,
       &bodies::tour_upload},
      {"tour_upload_cancel", Sync, {text("uploadId")}, NoPermit, &bodies::tour_upload_cancel},
      {"tour_discard", Sync, {state(), text("tourId")}, NoPermit, &bodies::tour_discard},
      {"tour_publish_keep", Async, {state(), text("tourId"), any_value("record")}, NoPermit,
       &bodies::tour_publish_keep},
      {"tour_publish_forget", Async, {state(), text("tourId")}, NoPermit, &bodies::tour_publish_forget},
      {"tour_publishes_saved", Async, {state()}, NoPermit, &bodies::tour_publishes_saved},
      {"tour_publish_reopen", Async, {state(), text("tourId")}, Permit, &bodies::tour_publish_reopen},
      // Storage and cache
      {"cache_stats", Sync, {state()}, NoPermit, &bodies::cache_stats},
      {"cache_clear", Sync, {app_handle(), state()}, Permit, &bodies::cache_clear},
      {"storage_usage", Async, {state()}, Permit, &bodies::storage_usage},
      {"storage_scan_abandoned", Async, {app_handle(), state(), record<models::AbandonedDataScanRequest>("request")},
       Permit, &bodies::storage_scan_abandoned},
      {"storage_cancel_abandoned_scan", Sync, {state(), text("generation")}, NoPermit,
       &bodies::storage_cancel_abandoned_scan},
      {"storage_cleanup_abandoned", Async, {app_handle(), state(), record<models::AbandonedDataCleanupInput>("input")},
       Permit, &bodies::storage_cleanup_abandoned},
      // Cloud transfers
      {"transfer_list", Sync, {state()}, NoPermit, &bodies::transfer_list},
      {"transfer_queue", Async, {app_handle(), state(), record<models::TransferStartInput>("input")}, Permit,
       &bodies::transfer_queue},
      {"transfer_start", Async, {app_handle(), state(), text("transferId")}, Permit, &bodies::transfer_start},
      {"transfer_retry", Async,
       {app_handle(), state(), text("transferId"), opt_text("preparedAssetId"), text("uploadUrl"), opt_text("method"),
        text_map("headers")},
       Permit, &bodies::transfer_retry},
      {"transfer_cancel", Sync, {app_handle(), state(), text("transferId")}, NoPermit, &bodies::transfer_cancel},
      {"transfer_complete", Sync, {app_handle(), state(), text("transferId"), text("shareUrl")}, Permit,
       &bodies::transfer_complete},
      {"transfer_fail", Sync, {app_handle(), state(), text("transferId"), text("errorMessage")}, Permit,
       &bodies::transfer_fail},
      // Settings, application, secrets and sign-in
      {"settings_get", Sync, {state()}, NoPermit, &bodies::settings_get},
      {"settings_update", Sync, {state(), record<models::AppSettingsPatch>("patch")}, Permit,
       &bodies::settings_update},
      {"app_capabilities", Sync, {}, NoPermit, &bodies::app_capabilities},
      {"app_reveal_file", Sync, {state(), text("photoId")}, NoPermit, &bodies::app_reveal_file},
      {"app_set_fullscreen", Sync, {window(), flag("fullscreen")}, NoPermit, &bodies::app_set_fullscreen},
      {"app_close_window", Sync, {window()}, NoPermit, &bodies::app_close_window},
      {"app_open_external", Sync, {app_handle(), text("destination")}, NoPermit, &bodies::app_open_external},
      {"app_open_cloud_project", Sync, {app_handle(), text("projectUrl")}, NoPermit,
       &bodies::app_open_cloud_project},
      {"app_take_pending_open_files", Sync, {state()}, NoPermit, &bodies::app_take_pending_open_files},
      {"auth_take_pending_deep_links", Sync, {state()}, NoPermit, &bodies::auth_take_pending_deep_links},
      {"store_secret", Sync, {app_handle(), state(), text("key"), text("value")}, Permit, &bodies::store_secret},
      {"read_secret", Sync, {app_handle(), text("key")}, NoPermit, &bodies::read_secret},
      {"delete_secret", Sync, {app_handle(), state(), text("key")}, Permit, &bodies::delete_secret},
      {"open_oauth_url", Sync, {app_handle(), text("url")}, NoPermit, &bodies::open_oauth_url},
      // Self-update
      {"updater_status", Sync, {app_handle(), updater_state()}, NoPermit, &bodies::updater_status},
      {"updater_check", Async, {app_handle(), updater_state()}, NoPermit, &bodies::updater_check},
      {"updater_download", Async, {app_handle(), updater_state()}, NoPermit, &bodies::updater_download},
      {"updater_cancel_download", Sync, {}, NoPermit, &bodies::updater_cancel_download},
      {"updater_install", Async, {app_handle(), updater_state(), native_state()}, NoPermit, &bodies::updater_install},
      {"updater_save_installer", Async, {app_handle(), updater_state(), native_state()}, NoPermit,
       &bodies::updater_save_installer},
      {"updater_repair", Async, {app_handle(), updater_state(), native_state()}, NoPermit, &bodies::updater_repair},
      {"updater_open_download_page", Sync, {app_handle()}, NoPermit, &bodies::updater_open_download_page},
  };
  return commands;
}

std::string wrap(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// The body of a JSON payload, before the members of its object; nothing when
// it is not one. A body the front door checked is read unlisted unless
// `listed` asks for the listing that refusals are worded from.
std::optional<json::ArgumentSource> open_body(const shell::CommandPayload& payload, bool listed) {
  std::optional<json::ArgumentSource> body;
  if (payload.is_bytes) return body;
  if (payload.checked_object && !listed) {
    body.emplace(json::ArgumentSource::unlisted(payload.data, true));
  } else {
    auto source = json::ArgumentSource::open(payload.data);
    if (!source || source->kind() != json::Kind::Object) return body;
    body.emplace(std::move(*source));
  }
  if (!body->begin_object()) body.reset();
  return body;
}

// Binds one value parameter, read from the body at its member (`body` is
// empty when the payload is not a JSON object).
std::optional<std::string> bind_value(const CommandSpec& spec, const CommandParam& p, const shell::CommandPayload& payload,
                                      std::optional<json::ArgumentSource>& body, CommandCall& call) {
  const std::string name(spec.name);
  if (p.key.empty()) return "command " + name + " has an argument with no name with a non-optional value";
  if (payload.is_bytes)
    return wrap(p.key, spec.name,
                "command " + name + " expected a value for key " + std::string(p.key) +
                    " but the IPC call used a bytes payload");
  const bool present = body && body->seek_member(p.key);
  if (p.source == ParamSource::Optional) {
    if (!present) return std::nullopt;
    auto null = body->take_null();
    if (!null || *null) return std::nullopt;
  }
  if (!present) return wrap(p.key, spec.name, "command " + name + " missing required key " + std::string(p.key));
  auto error = p.read(*body, call, p.key);
  if (error && !body->listed()) {
    // An unlisted read only says that it failed (or met a repeated field):
    // this and the remaining parameters bind from the listed body.
    body = open_body(payload, true);
    if (!body || !body->seek_member(p.key)) return wrap(p.key, spec.name, *error);
    error = p.read(*body, call, p.key);
  }
  if (error) return wrap(p.key, spec.name, *error);
  return std::nullopt;
}

}  // namespace

const json::Value* CommandCall::value(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

const std::string& CommandCall::text(std::string_view key) const {
  static const std::string none;
  const auto* v = value(key);
  return v && v->is_string() ? v->as_string() : none;
}

bool CommandCall::has(std::string_view key) const { return value(key) || records.contains(key); }

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

std::expected<CommandCall, std::string> bind_command(const CommandSpec& spec, shell::App& app,
                                                     shell::CommandRequest& request) {
  CommandCall call{app, spec.name, std::move(request.payload), std::move(request.headers), nullptr, nullptr, {}, {},
                   request.reply};
  // Read after the payload moved into the call, which keeps it for the body.
  std::optional<json::ArgumentSource> body;
  bool opened = false;
  for (const auto& p : spec.params) {
    switch (p.source) {
      case ParamSource::NativeState:
        call.state = app.state<app_state::NativeState>();
        if (!call.state) return std::unexpected(not_managed(p.key, spec.name));
        break;
      case ParamSource::UpdaterState:
        call.updater = app.state<app_state::UpdaterState>();
        if (!call.updater) return std::unexpected(not_managed(p.key, spec.name));
        break;
      case ParamSource::App:
      case ParamSource::WholeRequest: break;
      case ParamSource::Window:
        if (request.window_label.empty())
          return std::unexpected("command " + std::string(spec.name) + " was not called from a window's own page");
        break;
      case ParamSource::Required:
      case ParamSource::Optional:
        if (!opened) {
          body = open_body(call.payload, false);
          opened = true;
        }
        if (auto error = bind_value(spec, p, call.payload, body, call))
          return std::unexpected(*error);
        break;
    }
  }
  return call;
}

}  // namespace lumivora::app
