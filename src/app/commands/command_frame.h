#pragma once
// What every command body shares: its answer, identifier checks, the folder
// picker and the hand-off of slow work.
//
// Bodies run on a lane of the runtime (see shell/runtime.h), where waiting is
// allowed: run_blocking runs short blocking work (at once when the body already
// runs on a lane), run_long_job runs a long job in its own bounded lane and
// waits for it without taking a place of the short work, and a dialog's wait
// is marked the same way. Work that outlives the command goes to
// host.spawn_long or host.spawn_blocking.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app_state/native_state.h"
#include "json/json.h"
#include "models/failure.h"
#include "app_state/task_host.h"

namespace lumivora::shell {
class App;
class Dialogs;
}  // namespace lumivora::shell

namespace lumivora::commands {

// One JSON text, or the one message the user sees.
using Answer = std::expected<std::string, std::string>;
// An answer whose failure keeps its kind for the page.
using KindedAnswer = models::Outcome<std::string>;
using StatePtr = std::shared_ptr<app_state::NativeState>;

inline Answer null_answer() { return std::string("null"); }
template <class T>
Answer json_answer(const T& value) {
  return json::write_json(value);
}

// The identifier in its lower-case hyphenated form, or label + " must be a UUID".
std::expected<std::string, std::string> parse_uuid(std::string_view text, std::string_view label);

// Shows the folder picker and waits: the chosen folder, none when cancelled.
std::expected<std::optional<std::string>, std::string> pick_folder(shell::App& app, const std::string& title);
std::expected<std::optional<std::string>, std::string> pick_folder(shell::Dialogs& dialogs, const std::string& title);

// Runs `job` as blocking work and waits for it: on the calling thread when it
// is a lane's (it may block already), else on the blocking pool. A job that
// ends without a result (it threw, or was dropped at shut-down) answers the
// join text.
std::expected<void, std::string> run_blocking_job(const app_state::TaskHost& host, std::function<void()> job);

// Runs `job` in the long lane `lane` (e.g. "storage-audit") and waits for it
// as a marked wait; the same join texts.
std::expected<void, std::string> run_long_job(const app_state::TaskHost& host, std::string_view lane,
                                              std::function<void()> job);

template <class T, class E = std::string>
std::expected<T, E> run_blocking(const app_state::TaskHost& host,
                                 std::type_identity_t<std::function<std::expected<T, E>()>> work) {
  std::optional<std::expected<T, E>> result;
  auto joined = run_blocking_job(host, [&] { result = work(); });
  if (!joined) return std::unexpected(joined.error());
  return std::move(*result);
}

// The work's failure type E passes through, so a failure keeps its kind.
template <class T, class E = std::string>
std::expected<T, E> run_long(const app_state::TaskHost& host, std::string_view lane,
                             std::type_identity_t<std::function<std::expected<T, E>()>> work) {
  std::optional<std::expected<T, E>> result;
  auto joined = run_long_job(host, lane, [&] { result = work(); });
  if (!joined) return std::unexpected(joined.error());
  return std::move(*result);
}

// Emits a named event with a JSON payload to every page.
void emit_event(const app_state::TaskHost& host, std::string_view event, const json::Value& payload);
json::Value root_payload(const std::string& root_id);

}  // namespace lumivora::commands
