#pragma once
// What every command body shares: its answer, identifier checks, the folder
// picker and the hand-off of slow work.
//
// Bodies run on a lane of the runtime (see shell/runtime.h), where waiting is
// allowed: run_blocking runs short blocking work (at once when the body already
// runs on a lane), run_long_job runs a long job in its own bounded lane and
// waits for it without taking a place of the short work, and a dialog's wait
// is marked the same way. A command whose last step is long work hands that
// step to answer_from_long_lane, which answers the page when the step ends.
// Work that outlives the command goes to host.spawn_long or host.spawn_blocking.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app_state/native_state.h"
#include "json/json.h"
#include "json/written.h"
#include "models/failure.h"
#include "app_state/task_host.h"

namespace lumivora::shell {
class App;
class Dialogs;
}  // namespace lumivora::shell

namespace lumivora::commands {

// The JSON text of a T, or the failure the user sees, with its kind. A
// command that answers nothing returns Outcome<void> (the page gets null).
template <class T>
using Answer = Outcome<json::Written<T>>;
using StatePtr = std::shared_ptr<app_state::NativeState>;

// The null of an answer that is a T or null.
inline json::WrittenNull null_answer() { return {}; }
template <class T>
json::Written<T> json_answer(const T& value) {
  return json::Written<T>(json::write_json(value));
}
// The answer of a result worked out elsewhere: its value written, or its failure.
template <class T>
Answer<T> answer_of(const Outcome<T>& result) {
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

// The identifier in its lower-case hyphenated form, or label + " must be a UUID".
Outcome<std::string> parse_uuid(std::string_view text, std::string_view label);

// Shows the folder picker and waits: the chosen folder, none when cancelled.
Outcome<std::optional<std::string>> pick_folder(shell::App& app, const std::string& title);
Outcome<std::optional<std::string>> pick_folder(shell::Dialogs& dialogs, const std::string& title);

// Runs `job` as blocking work and waits for it: on the calling thread when it
// is a lane's (it may block already), else on the blocking pool. A job that
// ends without a result (it threw, or was dropped at shut-down) answers the
// join text.
Outcome<void> run_blocking_job(const app_state::TaskHost& host, std::function<void()> job);

// Runs `job` in the long lane `lane` (e.g. "storage-audit") and waits for it
// as a marked wait; the same join texts.
Outcome<void> run_long_job(const app_state::TaskHost& host, std::string_view lane, std::function<void()> job);

template <class T, class E = Failure>
std::expected<T, E> run_blocking(const app_state::TaskHost& host,
                                 std::type_identity_t<std::function<std::expected<T, E>()>> work) {
  std::optional<std::expected<T, E>> result;
  auto joined = run_blocking_job(host, [&] { result = work(); });
  if (!joined) return std::unexpected(std::move(joined).error());
  return std::move(*result);
}

// The work's failure type E passes through, so a failure keeps its kind.
template <class T, class E = Failure>
std::expected<T, E> run_long(const app_state::TaskHost& host, std::string_view lane,
                             std::type_identity_t<std::function<std::expected<T, E>()>> work) {
  std::optional<std::expected<T, E>> result;
  auto joined = run_long_job(host, lane, [&] { result = work(); });
  if (!joined) return std::unexpected(std::move(joined).error());
  return std::move(*result);
}

// The long lanes of the commands' own long work: each runs a few jobs at once
// (shell::Runtime::kLongLaneBound) and queues the rest.
inline constexpr std::string_view kEditedExportLane = "edited-export";
inline constexpr std::string_view kBatchExportLane = "batch-export";
inline constexpr std::string_view kTourScanLane = "tour-scan";
inline constexpr std::string_view kAutoLane = "auto";
inline constexpr std::string_view kFullPreviewLane = "full-preview";
inline constexpr std::string_view kRemovalLane = "removal";

// Where a command's answer goes when a long job gives it after the body has returned.
template <class T>
using AnswerTo = std::function<void(Answer<T>)>;

// An answer's text whatever it holds, for the lanes that pass answers on untyped.
using AnswerText = Outcome<std::string>;
using AnswerTextTo = std::function<void(AnswerText)>;

// Posts `job` to the long lane `lane` and returns at once: the lane thread that
// ran the body is free for short work, and `answer_to` gets the job's answer
// when it ends. A job that ends without one (it threw, or was dropped at
// shut-down) answers the join texts.
void answer_text_from_long_lane(const app_state::TaskHost& host, std::string_view lane, std::function<AnswerText()> job,
                                AnswerTextTo answer_to);

// Takes a work permit on the calling lane (a refusal answers at once), then
// answers from `job` in the long lane `lane`; the permit is held until the job ends.
void answer_text_with_permit_from_long_lane(const app_state::TaskHost& host, app_state::NativeState& state,
                                            std::string_view lane, std::function<AnswerText()> job,
                                            AnswerTextTo answer_to);

// Hands an answer's text on as the typed answer it was written for.
template <class T>
AnswerTextTo untyped(AnswerTo<T> answer_to) {
  return [answer_to = std::move(answer_to)](AnswerText text) {
    if (!text) answer_to(std::unexpected(std::move(text).error()));
    else answer_to(json::Written<T>(std::move(*text)));
  };
}

template <class T, class Job>
void answer_from_long_lane(const app_state::TaskHost& host, std::string_view lane, Job job,
                           const AnswerTo<T>& answer_to) {
  answer_text_from_long_lane(
      host, lane, [job = std::move(job)]() -> AnswerText { return Answer<T>(job()); }, untyped(answer_to));
}

template <class T, class Job>
void answer_with_permit_from_long_lane(const app_state::TaskHost& host, app_state::NativeState& state,
                                       std::string_view lane, Job job, const AnswerTo<T>& answer_to) {
  answer_text_with_permit_from_long_lane(
      host, state, lane, [job = std::move(job)]() -> AnswerText { return Answer<T>(job()); }, untyped(answer_to));
}

// Emits a named event with a JSON payload to every page.
void emit_event(const app_state::TaskHost& host, std::string_view event, const json::Value& payload);
json::Value root_payload(const std::string& root_id);

}  // namespace lumivora::commands
