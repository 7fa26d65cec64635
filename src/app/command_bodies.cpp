/*
 * Carries out the commands that need more than a plainly bound function: they reach the window,
 * supply the dialogs, find where secrets are stored or check a raw request. The command table
 * names these functions, and its binding calls them with arguments already read and typed. They
 * make their small adjustment, then hand the work to a function under commands, the window or a
 * pending list. Failures come back as the result, except that snapshot_save returns nothing and
 * answers through the callback it is given.
 */
#include "app/command_bodies.h"

#include <charconv>
#include <thread>

#include "app/command_binding.h"
#include "commands/photo_commands.h"
#include "commands/secret_commands.h"
#include "commands/snapshot_save.h"
#include "commands/transfer_commands.h"
#include "commands/video_export_commands.h"
#include "shell/app.h"
#include "startup/app_host.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::app::bodies {

using models::fail;
namespace {

// A header holds only tab and visible ASCII.
std::optional<std::string> header_text(const shell::HeaderList& headers, std::string_view name) {
  const auto value = shell::find_header(headers, name);
  if (!value) return std::nullopt;
  // Bytes are read as 0 to 255, so the UTF-8 bytes of é, 195 and 169, are refused as above 126. A
  // refused value gives nothing, just as an absent header does.
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return std::string(*value);
}

// Both pending lists are emptied through here: the waiting entries are taken out of the guarded
// list, then written as the JSON answer.
commands::Answer<std::vector<std::string>> taken_items(app_state::Guarded<std::vector<std::string>>& items) {
  auto taken = LUMIVORA_TRY(app_state::take_pending_items(items));
  return commands::json_answer(taken);
}

}  // namespace

commands::Answer<catalog::PhotoListPage> photo_list(shell::App& app, const commands::StatePtr& state,
                                                    const models::PhotoListQuery* query) {
  // The list is made before the deferred work starts, so that work cannot hold it up. The result
  // is not checked in between: a failed list starts the work too. Later lists call
  // start_deferred_work again.
  auto listed = commands::photo_list(state, query);
  app.start_deferred_work();
  return listed;
}

commands::Answer<std::vector<std::string>> app_take_pending_open_files(const commands::StatePtr& state) {
  return taken_items(state->pending_open_files);
}
commands::Answer<std::vector<std::string>> auth_take_pending_deep_links(const commands::StatePtr& state) {
  return taken_items(state->pending_deep_links);
}

Outcome<void> app_set_fullscreen(shell::App& app, bool fullscreen) {
  auto* window = app.window();
  if (!window) return fail("The window is not available");
  window->set_fullscreen(fullscreen);
  return {};
}

// The page asks once its own close question was answered; the window asks the page again.
Outcome<void> app_close_window(shell::App& app) {
  auto* window = app.window();
  if (!window) return fail("The window is not available");
  window->close();
  return {};
}

Outcome<void> store_secret(const commands::StatePtr& state, const std::string& key, const std::string& value) {
  // The location is looked up on each call and before the secret is touched, so a failed lookup
  // stores nothing.
  auto where = LUMIVORA_TRY(secrets::default_secure_storage_location());
  return commands::store_secret(state, where, key, value);
}
commands::Answer<std::optional<std::string>> read_secret(const std::string& key) {
  auto where = LUMIVORA_TRY(secrets::default_secure_storage_location());
  return commands::read_secret(where, key);
}
Outcome<void> delete_secret(const commands::StatePtr& state, const std::string& key) {
  auto where = LUMIVORA_TRY(secrets::default_secure_storage_location());
  return commands::delete_secret(state, where, key);
}

void snapshot_save(shell::App& app, const commands::StatePtr& state, const models::SnapshotSaveInput& input,
                   const commands::AnswerTo<std::optional<std::string>>& answer_to) {
  // answer_to travels with the work and is called once the outcome is known. Nothing joins the
  // detached thread, so a task must not rely on locals of this function.
  commands::snapshot_save(
      app.dialogs(), startup::host_for_app(app),
      // Dialogs run on threads of their own, as the shell's dialog service expects.
      [](std::function<void()> task) { std::thread(std::move(task)).detach(); }, state, input, answer_to);
}

commands::Answer<models::TransferRecord> transfer_retry(
    const app_state::TaskHost& host, const commands::StatePtr& state, const std::string& transfer_id,
    std::optional<std::string> prepared_asset_id, const std::string& upload_url, std::optional<std::string> method,
    const models::HeaderMap& headers, const upload::UploadSettings& settings) {
  // The two optionals came by value and are moved in, so they must not be read below this line.
  const upload::RetryRequest request{transfer_id, std::move(prepared_asset_id), upload_url, std::move(method), headers};
  return commands::transfer_retry(host, state, request, settings);
}

Outcome<void> video_export_append(const app_state::TaskHost& host, const commands::StatePtr& state,
                                  const CommandCall& call) {
  if (!call.payload.is_bytes) return fail("The frames must come as bytes.");
  const auto id = header_text(call.headers, "x-export-id");
  const auto frames = header_text(call.headers, "x-export-frames");
  if (!id) return fail("The x-export-id header is missing.");
  if (!frames) return fail("The x-export-frames header is missing.");
  // Stays empty when the header is absent, which differs from a header that says 0.
  std::optional<std::uint64_t> at;
  if (const auto text = header_text(call.headers, "x-export-at")) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars stops at the first character that is not a digit, so 12a is caught by the end
    // check, while -1 and a number beyond 64 bits set the error.
    if (text->empty() || error != std::errc() || end != text->data() + text->size())
      return fail("The x-export-at header is invalid.");
    at = value;
  }
  // Written to the file straight from the received request body.
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(call.payload.data.data()),
                                           call.payload.data.size());
  // The body is a view of the call's payload, so it holds only as long as the call does.
  return commands::video_export_append(host, state, *id, *frames, body, at);
}

}  // namespace lumivora::app::bodies
