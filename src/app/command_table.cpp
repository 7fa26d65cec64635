/*
 * Declares the commands the page can call and turns a request into a typed call. Each table entry
 * pairs a function with one source per parameter, from which the binding templates derive the
 * parameter list, the runner and the answer type. find_command gives the entry for a name;
 * bind_command then walks its parameters in order, checks state and window, and reads body values
 * into the call's slots. The entry's runner takes its arguments from that filled call, so binding
 * must have succeeded first. Answers return from the runner, or later through the reply channel
 * for bodies that answer late or run on the network lane.
 */
#include "app/command_table.h"

#include "app/command_binding.h"
#include "app/command_bodies.h"
#include "commands/app_settings.h"
#include "commands/catalog_reads.h"
#include "commands/edit_asset_commands.h"
#include "commands/edited_export_commands.h"
#include "commands/external_pages.h"
#include "commands/library_roots.h"
#include "commands/panorama_export_commands.h"
#include "commands/photo_commands.h"
#include "commands/photo_edit_commands.h"
#include "commands/photo_edit_commit.h"
#include "commands/quick_remove_commands.h"
#include "commands/saved_files.h"
#include "commands/slideshow_music.h"
#include "commands/storage_commands.h"
#include "commands/tour_commands.h"
#include "commands/transfer_commands.h"
#include "commands/updater_commands.h"
#include "commands/video_commands.h"
#include "commands/video_export_commands.h"
#include "commands/video_posters.h"
#include "json/argument_source.h"
#include "models/edit_requests.h"
#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/spatial_operations.h"
#include "models/tour_records.h"
#include "models/transfer_settings.h"
#include "models/video_records.h"
#include "shell/app.h"
#include "startup/app_host.h"
#include "models/failure.h"

namespace lumivora::app {

using models::fail;
namespace {

using binding::arg;
using binding::bytes_command;
using binding::command;
using binding::network_command;

// Sources the request itself does not carry. Those with no check bind as
// nothing, so a refusal names the same first failing parameter as always.
template <ParamSource Source, json::Literal Name>
struct Checked {
  // The parameter's type is ignored, unlike in KeySource, because nothing is read from the body
  // for it. The entry carries just the kind of check bind_command makes and the name its refusal
  // may mention.
  template <class>
  static CommandParam param() {
    return {Source, Name.view()};
  }
};
using Unchecked = Checked<ParamSource::App, "app">;

struct AppSource : Unchecked {
  template <class>
  static shell::App& take(CommandCall& call, std::size_t) {
    return call.app;
  }
};
struct HostSource : Unchecked {
  // The host is built afresh for each call and passed by value, so a body or a queued job can keep
  // its own.
  template <class>
  static app_state::TaskHost take(CommandCall& call, std::size_t) {
    return startup::host_for_app(call.app);
  }
};
struct DialogsSource : Unchecked {
  template <class>
  static shell::Dialogs& take(CommandCall& call, std::size_t) {
    return call.app.dialogs();
  }
};
struct OpenerSource : Unchecked {
  template <class>
  static shell::Opener& take(CommandCall& call, std::size_t) {
    return call.app.opener();
  }
};
// The video element's address base for opened videos.
struct VideoBaseSource : Unchecked {
  template <class>
  static std::string take(CommandCall& call, std::size_t) {
    return call.app.scheme_base("lumivora-video");
  }
};
// The build's upload settings; a running upload gives up as soon as the program starts to end.
struct UploadSettingsSource : Unchecked {
  template <class>
  static upload::UploadSettings take(CommandCall& call, std::size_t) {
    auto settings = upload::default_upload_settings();
    // The callback outlives this call, so it holds the state itself but only a reference to the
    // runtime, which must outlive the settings. The state may be missing, because this source is
    // not checked by binding; then the runtime's stopping flag alone decides.
    settings.abandon = [state = call.app.state<app_state::NativeState>(), &runtime = call.app.runtime()] {
      return (state && state->exiting.load()) || runtime.stopping();
    };
    return settings;
  }
};
struct InstallTargetSource : Unchecked {
  template <class>
  static commands::InstallTarget take(CommandCall& call, std::size_t) {
    return commands::install_target_for_app(call.app);
  }
};
// Binding has already put the state into the call and refused the request if there was none, so
// take can hand out a reference without a check. The reference is to the call's own member and
// ends with it; a network lane command copies it into its stored arguments instead. Name serves
// the refusal text and does not choose a different state.
template <json::Literal Name>
struct StateSource : Checked<ParamSource::NativeState, Name> {
  template <class>
  static const commands::StatePtr& take(CommandCall& call, std::size_t) {
    return call.state;
  }
};
// The export commands that bind no state still reach the one NativeState.
struct AnyStateSource : Unchecked {
  template <class>
  static commands::StatePtr take(CommandCall& call, std::size_t) {
    // An entry with this source leaves call.state null, since binding fills it just for a
    // NativeState parameter. The lookup here then does the work, and its result may be empty
    // because nothing has refused the request for it.
    return call.state ? call.state : call.app.state<app_state::NativeState>();
  }
};
// Binding checks that the updater state exists; the context handed to the function is then built
// from the app rather than from call.updater.
struct UpdaterSource : Checked<ParamSource::UpdaterState, "state"> {
  template <class>
  static updater::UpdaterContext take(CommandCall& call, std::size_t) {
    return commands::updater_context_for_app(call.app);
  }
};
// Taken as the call arrives, before it waits for a thread of the network
// lane, so that updater_cancel_download also ends a call still queued there.
struct DownloadTicketSource : Unchecked {
  template <class>
  static commands::DownloadTicketPtr take(CommandCall&, std::size_t) {
    return std::make_shared<updater::DownloadTicket>();
  }
};
// Gives the same App as AppSource, but makes binding refuse a request that carries no window
// label. Commands that act on the window use it so that they run just for a window's own page.
struct WindowSource : Checked<ParamSource::Window, "window"> {
  template <class>
  static shell::App& take(CommandCall& call, std::size_t) {
    return call.app;
  }
};
// Hands over the call itself, with its payload and headers, for a body that does its own checks.
// The key is empty because no member of a JSON body is meant, and binding passes such a parameter
// without reading anything.
struct RequestSource : Checked<ParamSource::WholeRequest, ""> {
  template <class>
  static const CommandCall& take(CommandCall& call, std::size_t) {
    return call;
  }
};
// A body that answers later (after a long job or a dialog) answers through this.
struct AnswerToSource : Unchecked {
  // Deferred unwraps the answer's type T from the callback parameter, so the function's signature
  // alone decides what is written as JSON. The callback made here holds its own copy of the reply
  // channel and can be called after the runner has returned.
  template <class P>
  static std::remove_cvref_t<P> take(CommandCall& call, std::size_t) {
    return binding::answer_through<typename binding::Deferred<std::remove_cvref_t<P>>::Type>(*call.reply);
  }
};

// These objects are tags: command() uses their types and ignores their values, so one constant
// serves all entries that name it.
constexpr AppSource app_handle;
constexpr HostSource host;
constexpr DialogsSource dialogs;
constexpr OpenerSource opener;
constexpr VideoBaseSource video_base;
constexpr UploadSettingsSource upload_settings;
constexpr InstallTargetSource install_target;
// Both constants fetch the same state. They differ in the field name that a refusal reports, so
// swapping them in an entry changes its error text.
constexpr StateSource<"state"> state;
constexpr StateSource<"nativeState"> native_state;
constexpr AnyStateSource any_state;
constexpr UpdaterSource updater;
constexpr DownloadTicketSource download_ticket;
constexpr WindowSource window;
constexpr RequestSource whole_request;
constexpr AnswerToSource answer_to;

constexpr auto Sync = CommandKind::Sync;
constexpr auto Async = CommandKind::Async;
// Names for the takes_permit argument, so that an entry does not show a bare true or false.
constexpr bool Permit = true;
constexpr bool NoPermit = false;

namespace c = commands;
namespace b = bodies;

// The table is built once, on the first call, and C++ makes that first build wait for itself when
// several threads arrive together. It is const and stays until the program ends, so pointers and
// spans into it remain valid between calls.
const std::vector<CommandSpec>& table() {
  // Sources stand in the order of the function's parameters. For photo_list, app_handle gives the
  // App, state the checked NativeState, and arg "query" a member that may be left out, because the
  // function takes it by const pointer. A wrong number of sources or a repeated key stops the
  // build. When a function's parameter changes type, what its key accepts changes with it, though
  // the entry stays the same. Binding also follows this order, so it decides which of several bad
  // arguments is reported.
  static const std::vector<CommandSpec> commands = {
      // Library and photos
      command<&c::library_list_roots>({"library_list_roots", "listLibraryRoots"}, Sync, Permit, state),
      command<&c::library_add_root>({"library_add_root", "addLibraryRoot"}, Async, Permit, app_handle, state),
      command<&c::library_remove_root>({"library_remove_root", "removeLibraryRoot"}, Sync, Permit, host, state,
                                       arg<"rootId">),
      command<&c::library_locate_root>({"library_locate_root", "locateLibraryRoot"}, Async, Permit, app_handle, state,
                                       arg<"rootId">),
      command<&c::library_scan_root>("library_scan_root", Sync, Permit, host, state, arg<"rootId">),
      command<&b::photo_list>("photo_list", Sync, NoPermit, app_handle, state, arg<"query">),
      command<&c::photo_get>({"photo_get", "getPhoto"}, Async, Permit, host, state, arg<"photoId">),
      command<&c::photo_open_single>({"photo_open_single", "openSinglePhoto"}, Async, Permit, host, state, arg<"path">),
      command<&c::photo_release_transient>({"photo_release_transient", "releaseTransientPhoto"}, Sync, Permit, state,
                                           arg<"photoId">),
      command<&c::photo_set_override>({"photo_set_override", "setPhotoOverride"}, Sync, Permit, state, arg<"input">),
      command<&c::library_video_open>({"library_video_open", "openLibraryVideo"}, Async, Permit, host, state,
                                      arg<"photoId">, video_base),
      command<&c::library_video_thumbnail_save>("library_video_thumbnail_save", Async, Permit, host, state,
                                                arg<"photoId">, arg<"fingerprint">, arg<"jpeg">),
      // Photo editing
      command<&c::photo_edit_begin>({"photo_edit_begin", "beginPhotoEdit"}, Async, Permit, host, state, arg<"photoId">),
      command<&c::photo_edit_request_preview>({"photo_edit_request_preview", "requestPhotoEditPreview"}, Async, Permit,
                                              host, state, arg<"sessionId">, arg<"request">, answer_to),
      command<&c::photo_edit_cancel_preview>({"photo_edit_cancel_preview", "cancelPhotoEditPreview"}, Sync, NoPermit,
                                             state, arg<"sessionId">, arg<"generation">),
      command<&c::photo_edit_apply_auto>({"photo_edit_apply_auto", "applyPhotoAuto"}, Async, Permit, host, state,
                                         arg<"sessionId">, arg<"request">, answer_to),
      command<&c::photo_edit_commit>({"photo_edit_commit", "commitPhotoEdit"}, Async, Permit, host, state,
                                     arg<"sessionId">, arg<"document">, arg<"interaction">),
      command<&c::photo_edit_cancel>({"photo_edit_cancel", "cancelPhotoEdit"}, Sync, NoPermit, state, arg<"sessionId">),
      command<&c::photo_edit_export>({"photo_edit_export", "exportPhotoEdit"}, Async, Permit, dialogs, host, state,
                                     arg<"input">, answer_to),
      command<&c::photo_edit_cancel_export>({"photo_edit_cancel_export", "cancelPhotoEditExport"}, Sync, NoPermit, host,
                                            state, arg<"sessionId">),
      command<&c::photo_edit_import_markup_image>({"photo_edit_import_markup_image", "importPhotoMarkupImage"}, Async,
                                                  Permit, host, dialogs, state, arg<"sessionId">),
      command<&c::photo_edit_save_generated_asset>({"photo_edit_save_generated_asset", "savePhotoEditGeneratedAsset"},
                                                   Sync, Permit, state, arg<"sessionId">, arg<"input">),
      command<&c::photo_edit_quick_remove>({"photo_edit_quick_remove", "requestQuickRemove"}, Async, Permit, host,
                                           state, arg<"sessionId">, arg<"request">),
      command<&c::photo_edit_cancel_quick_remove>({"photo_edit_cancel_quick_remove", "cancelQuickRemove"}, Sync,
                                                  NoPermit, state, arg<"sessionId">, arg<"generation">),
      // Export, snapshots, batch export, sharing and music
      command<&c::photo_export_panorama>({"photo_export_panorama", "exportPanorama"}, Async, Permit, dialogs, host,
                                         state, arg<"photoId">),
      command<&c::photo_export_panoramas>({"photo_export_panoramas", "exportPanoramas"}, Async, Permit, dialogs, host,
                                          state, arg<"photoIds">),
      command<&c::photo_batch_export_start>({"photo_batch_export_start", "startPhotoBatchExport"}, Async, Permit,
                                            dialogs, host, state, arg<"input">),
      command<&c::photo_batch_export_get>({"photo_batch_export_get", "getPhotoBatchExport"}, Sync, NoPermit, state),
      command<&c::photo_batch_export_cancel>({"photo_batch_export_cancel", "cancelPhotoBatchExport"}, Sync, NoPermit,
                                             host, state, arg<"jobId">),
      command<&b::snapshot_save>({"snapshot_save", "saveSnapshot"}, Async, Permit, app_handle, state, arg<"input">,
                                 answer_to),
      command<&c::snapshot_reveal>({"snapshot_reveal", "revealSnapshot"}, Sync, NoPermit, opener, arg<"path">),
      command<&c::photo_prepare_share>("photo_prepare_share", Async, Permit, host, state, arg<"photoId">),
      bytes_command<&c::photo_share_thumbnail>("photo_share_thumbnail", Async, Permit, host, state, arg<"photoId">),
      command<&c::slideshow_choose_music>("slideshow_choose_music", Async, Permit, dialogs, state),
      bytes_command<&c::slideshow_read_music>("slideshow_read_music", Async, Permit, host, state, arg<"id">),
      // Video
      command<&c::video_choose>({"video_choose", "chooseVideo"}, Async, NoPermit, dialogs, state),
      command<&c::video_open>({"video_open", "openVideo"}, Async, Permit, host, state, arg<"path">, video_base),
      command<&c::video_close>({"video_close", "closeVideo"}, Sync, NoPermit, state, arg<"id">),
      command<&c::video_export_choose>({"video_export_choose", "chooseVideoExport"}, Async, Permit, dialogs, state,
                                       arg<"suggestedFileName">),
      command<&c::video_export_start>({"video_export_start", "startVideoExport"}, Async, Permit, host, state,
                                      arg<"input">),
      command<&b::video_export_append>("video_export_append", Async, NoPermit, host, any_state, whole_request),
      command<&c::video_export_finish>("video_export_finish", Async, NoPermit, host, any_state, arg<"input">),
      command<&c::video_export_cancel>({"video_export_cancel", "cancelVideoExport"}, Async, NoPermit, host, any_state,
                                       arg<"id">),
      // Tours
      command<&c::tour_find>("tour_find", Async, Permit, host, state, arg<"tourId">, arg<"sessionId">, answer_to),
      command<&c::tour_cancel>({"tour_cancel", "cancelTourScenes"}, Sync, NoPermit, arg<"tourId">),
      command<&c::tour_pick>({"tour_pick", "pickTourScenes"}, Async, NoPermit, host, arg<"tourId">, arg<"density">),
      command<&c::tour_render>({"tour_render", "renderTourScenes"}, Async, Permit, host, state, arg<"tourId">,
                               arg<"rows">),
      command<&c::tour_save_photos>({"tour_save_photos", "saveTourPhotos"}, Async, Permit, dialogs, host, state,
                                    arg<"tourId">, arg<"title">, arg<"photos">),
      bytes_command<&c::tour_scene_thumbnail>("tour_scene_thumbnail", Async, NoPermit, host, arg<"tourId">, arg<"row">),
      network_command<&c::tour_upload>({"tour_upload", "uploadTourScene"}, Async, Permit, host, state, arg<"input">,
                                       upload_settings),
      command<&c::tour_upload_cancel>({"tour_upload_cancel", "cancelTourUpload"}, Sync, NoPermit, arg<"uploadId">),
      command<&c::tour_discard>({"tour_discard", "discardTour"}, Sync, NoPermit, state, arg<"tourId">),
      command<&c::tour_publish_keep>({"tour_publish_keep", "keepTourPublish"}, Async, NoPermit, host, state,
                                     arg<"tourId">, arg<"record">),
      command<&c::tour_publish_forget>({"tour_publish_forget", "forgetTourPublish"}, Async, NoPermit, host, state,
                                       arg<"tourId">),
      command<&c::tour_publishes_saved>({"tour_publishes_saved", "savedTourPublishes"}, Async, NoPermit, host, state),
      command<&c::tour_publish_reopen>({"tour_publish_reopen", "reopenTourPublish"}, Async, Permit, host, state,
                                       arg<"tourId">),
      // Storage and cache
      command<&c::cache_stats>({"cache_stats", "getCacheStats"}, Sync, NoPermit, state),
      command<&c::cache_clear>({"cache_clear", "clearCache"}, Sync, Permit, host, state),
      command<&c::storage_usage>({"storage_usage", "getDeviceStorageUsage"}, Async, Permit, host, state),
      command<&c::storage_scan_abandoned>({"storage_scan_abandoned", "scanAbandonedData"}, Async, Permit, host, state,
                                          arg<"request">),
      command<&c::storage_cancel_abandoned_scan>({"storage_cancel_abandoned_scan", "cancelAbandonedDataScan"}, Sync,
                                                 NoPermit, state, arg<"generation">),
      command<&c::storage_cleanup_abandoned>({"storage_cleanup_abandoned", "cleanupAbandonedData"}, Async, Permit, host,
                                             state, arg<"input">),
      // Cloud transfers
      command<&c::transfer_list>("transfer_list", Sync, NoPermit, state),
      command<&c::transfer_queue>("transfer_queue", Async, Permit, host, state, arg<"input">, upload_settings),
      network_command<&c::transfer_start>("transfer_start", Async, Permit, host, state, arg<"transferId">,
                                          upload_settings),
      network_command<&b::transfer_retry>("transfer_retry", Async, Permit, host, state, arg<"transferId">,
                                          arg<"preparedAssetId">, arg<"uploadUrl">, arg<"method">, arg<"headers">,
                                          upload_settings),
      command<&c::transfer_cancel>("transfer_cancel", Sync, NoPermit, host, state, arg<"transferId">),
      command<&c::transfer_complete>("transfer_complete", Sync, Permit, host, state, arg<"transferId">,
                                     arg<"shareUrl">),
      command<&c::transfer_fail>("transfer_fail", Sync, Permit, host, state, arg<"transferId">, arg<"errorMessage">),
      // Settings, application, secrets and sign-in
      command<&c::settings_get>("settings_get", Sync, NoPermit, state),
      command<&c::settings_update>("settings_update", Sync, Permit, state, arg<"patch">),
      command<&c::app_capabilities>({"app_capabilities", "getAppCapabilities"}, Sync, NoPermit),
      command<&c::app_reveal_file>({"app_reveal_file", "revealPhoto"}, Sync, NoPermit, opener, state, arg<"photoId">),
      command<&b::app_set_fullscreen>({"app_set_fullscreen", "setFullscreen"}, Sync, NoPermit, window,
                                      arg<"fullscreen">),
      command<&b::app_close_window>({"app_close_window", "closeWindow"}, Sync, NoPermit, window),
      command<&c::app_open_external>({"app_open_external", "openExternal"}, Sync, NoPermit, opener, arg<"destination">),
      command<&c::app_open_cloud_project>({"app_open_cloud_project", "openCloudProject"}, Sync, NoPermit, opener,
                                          arg<"projectUrl">),
      command<&b::app_take_pending_open_files>({"app_take_pending_open_files", "takePendingOpenFiles"}, Sync, NoPermit,
                                               state),
      command<&b::auth_take_pending_deep_links>("auth_take_pending_deep_links", Sync, NoPermit, state),
      command<&b::store_secret>("store_secret", Sync, Permit, state, arg<"key">, arg<"value">),
      command<&b::read_secret>("read_secret", Sync, NoPermit, arg<"key">),
      command<&b::delete_secret>("delete_secret", Sync, Permit, state, arg<"key">),
      command<&c::open_oauth_url>("open_oauth_url", Sync, NoPermit, opener, arg<"url">),
      // Self-update
      command<&c::updater_status>({"updater_status", "getUpdateStatus"}, Sync, NoPermit, updater),
      network_command<&c::updater_check>({"updater_check", "checkForUpdates"}, Async, NoPermit, updater),
      network_command<&c::updater_download>({"updater_download", "downloadUpdate"}, Async, NoPermit, updater,
                                            download_ticket),
      command<&c::updater_cancel_download>({"updater_cancel_download", "cancelUpdateDownload"}, Sync, NoPermit),
      command<&c::updater_install>({"updater_install", "installDownloadedUpdate"}, Async, NoPermit, updater,
                                   native_state, install_target),
      command<&c::updater_save_installer>({"updater_save_installer", "saveDownloadedInstaller"}, Async, NoPermit,
                                          updater, dialogs, native_state),
      network_command<&c::updater_repair>({"updater_repair", "repairInstallation"}, Async, NoPermit, updater,
                                          native_state, install_target, download_ticket),
      command<&c::updater_open_download_page>({"updater_open_download_page", "openUpdateDownloadPage"}, Sync, NoPermit,
                                              opener),
  };
  return commands;
}

}  // namespace

std::function<void(Outcome<std::string>)> binding::answer_text_through(const shell::ReplyChannel& reply) {
  // The channel is captured by copy because the answer may come from another thread after the
  // call, and the reference given here, are gone.
  return [reply](Outcome<std::string> answer) {
    if (!answer) reply.fail(answer.error());
    else reply.json(std::move(*answer));
  };
}

CommandResult binding::answer_on_network_lane(CommandCall& call, std::function<Outcome<std::string>()> work) {
  // The job takes ownership of the work, whose arguments were copied or moved out of the call
  // beforehand, and of a sender with its own reply channel. Nothing in it points back into the
  // call, which may end while the job is still queued.
  call.app.runtime().spawn_long(shell::kNetworkLane,
                                [send = answer_text_through(*call.reply), work = std::move(work)] { send(work()); });
  // The last flag says that the answer comes later, so the empty text is not the command's answer.
  // The same output is returned for functions that answer through a callback.
  return CommandOutput{false, "", true};
}

namespace {

// Gives a refusal its common frame: key rootId and command library_scan_root begin it with
// "invalid args `rootId` for command `library_scan_root`: ", followed by the message.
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
  // The result is either a source already inside the object, ready for seek_member, or empty.
  // Empty covers a bytes payload, text that does not open, a value that is not an object and an
  // object that cannot be begun; bind_value tells the bytes case apart by looking at the payload.
  std::optional<json::ArgumentSource> body;
  if (payload.is_bytes) return body;
  // The quick path relies on the front door having found an object, so it skips the kind check
  // made below. Setting checked_object for anything else would break that assumption.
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
std::optional<std::string> bind_value(const CommandSpec& spec, const CommandParam& p,
                                      const shell::CommandPayload& payload, std::optional<json::ArgumentSource>& body,
                                      std::any& slot) {
  const std::string name(spec.name);
  // Comes before the payload is looked at, since the later messages all name the key.
  if (p.key.empty()) return "command " + name + " has an argument with no name with a non-optional value";
  // Stands before the optional case, so a bytes payload is refused even when the parameter could
  // have been left out.
  if (payload.is_bytes)
    return wrap(p.key, spec.name,
                "command " + name + " expected a value for key " + std::string(p.key) +
                    " but the IPC call used a bytes payload");
  // With no open body the member counts as absent, so a payload such as [1] makes a required key
  // report as missing while an optional one binds as left out.
  const bool present = body && body->seek_member(p.key);
  // An absent member and a JSON null both leave the slot empty, which KeyShape turns into nullopt
  // or a null pointer. Any other value goes on to the same read as a required one. A required
  // parameter skips this step, so a null there is left to its own type's reader.
  if (p.source == ParamSource::Optional) {
    if (!present) return std::nullopt;
    auto null = body->take_null();
    if (!null || *null) return std::nullopt;
  }
  if (!present) return wrap(p.key, spec.name, "command " + name + " missing required key " + std::string(p.key));
  // The reader was chosen from the parameter's type when the table was built. It fills the slot
  // just on success, so after an error the slot is still empty for a second try.
  auto error = p.read(*body, slot);
  if (error && !body->listed()) {
    // An unlisted read only says that it failed (or met a repeated field):
    // this and the remaining parameters bind from the listed body.
    body = open_body(payload, true);
    // The reopened body starts at the beginning of the object, so the member has to be found
    // again. If that fails, the error of the first read is reported. Otherwise the second read
    // decides: it may succeed where the first gave up, or give the wording for the refusal.
    if (!body || !body->seek_member(p.key)) return wrap(p.key, spec.name, *error);
    error = p.read(*body, slot);
  }
  if (error) return wrap(p.key, spec.name, *error);
  return std::nullopt;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

// A plain walk over the table; an unknown name gives null. The pointer is to the static table, so
// it can be kept without owning it.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

Outcome<CommandCall> bind_command(const CommandSpec& spec, shell::App& app, shell::CommandRequest& request) {
  // args gets one slot per parameter, so slot i belongs to params[i], the same index the runner
  // passes to take. For library_remove_root the slots of host and state stay empty and rootId
  // lands in slot 2. Payload and headers are moved out, so the request must not be read for them
  // afterwards.
  CommandCall call{app,
                   spec.name,
                   std::move(request.payload),
                   std::move(request.headers),
                   nullptr,
                   nullptr,
                   std::vector<std::any>(spec.params.size()),
                   request.reply};
  // Read after the payload moved into the call, which keeps it for the body.
  std::optional<json::ArgumentSource> body;
  // Kept apart from body, which is also empty when opening failed; without the flag, such a
  // payload would be opened again for each value parameter. Commands without value parameters do
  // not open the payload at all.
  bool opened = false;
  // The first parameter that fails ends the binding. If library_remove_root is called with no
  // state and no rootId, the refusal is about the state, which stands earlier in its entry.
  for (std::size_t i = 0; i < spec.params.size(); ++i) {
    const auto& p = spec.params[i];
    switch (p.source) {
      case ParamSource::NativeState:
        // The call keeps the state it was bound with, so StateSource later gives the function
        // exactly what was checked here.
        call.state = app.state<app_state::NativeState>();
        if (!call.state) return fail(not_managed(p.key, spec.name));
        break;
      case ParamSource::UpdaterState:
        call.updater = app.state<app_state::UpdaterState>();
        if (!call.updater) return fail(not_managed(p.key, spec.name));
        break;
      // Nothing can fail for these here: their sources take what they need from the call when the
      // runner asks.
      case ParamSource::App:
      case ParamSource::WholeRequest:
        break;
      case ParamSource::Window:
        // The label is only tested for being present; which window it names is not compared with
        // anything here.
        if (request.window_label.empty())
          return fail("command " + std::string(spec.name) + " was not called from a window's own page");
        break;
      case ParamSource::Required:
      case ParamSource::Optional:
        if (!opened) {
          body = open_body(call.payload, false);
          opened = true;
        }
        // body is passed by reference because bind_value may replace it with the listed one, which
        // the remaining parameters then read from too.
        if (auto error = bind_value(spec, p, call.payload, body, call.args[i])) return std::unexpected(*error);
        break;
    }
  }
  return call;
}

}  // namespace lumivora::app
