/*
 * Runs the slow work of command bodies and turns each way it can end into an answer. Waiting calls
 * wrap the job in a packaged task and block on its future; posting calls wrap it in an object that
 * answers once the job has run or been dropped. Both draw their numbers from one counter, so the
 * cancelled and panicked messages share one numbering. Identifier checks, the folder picker and
 * event sending are here too.
 */
#include "commands/command_frame.h"

#include <atomic>
#include <exception>
#include <future>
#include <utility>

#include "platform/uuid_text.h"
#include "shell/app.h"
#include "shell/lane.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

std::atomic<std::uint64_t> next_task_number{1};

// Written as a JSON string, so quotes and line breaks inside an exception's text arrive escaped in
// the message.
std::string quoted(const std::string& text) { return json::write_json(json::Value(text)); }

}  // namespace

Outcome<std::string> parse_uuid(std::string_view text, std::string_view label) {
  if (auto id = platform::canonical_uuid(text)) return *id;
  return fail(std::string(label) + " must be a UUID");
}

Outcome<std::optional<std::string>> pick_folder(shell::App& app, const std::string& title) {
  return pick_folder(app.dialogs(), title);
}

Outcome<std::optional<std::string>> pick_folder(shell::Dialogs& dialogs, const std::string& title) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFolder;
  request.title = title;
  auto picked = dialogs.pick(request);
  // No result and an empty selection both count as success holding nothing, so callers must test
  // the inner optional as well as the outcome.
  if (!picked || picked->empty()) return std::optional<std::string>();
  const std::string& folder = picked->front();
  // Only an absolute path passes; a relative name or a URI is refused.
  if (folder.empty() || folder.front() != '/') return fail("The chosen folder is not a folder on this computer");
  return std::optional<std::string>(folder);
}

namespace {

Failure cancelled(std::uint64_t number) {
  return Failure(FailureKind::Cancelled, "task " + std::to_string(number) + " was cancelled");
}

std::string panicked_text(std::uint64_t number, const char* what) {
  if (!what) return "task " + std::to_string(number) + " panicked";
  return "task " + std::to_string(number) + " panicked with message " + quoted(what);
}

// Hands `job` to `spawn` and waits for it; `spawn` holds the only reference,
// so a job it drops breaks the promise.
Outcome<void> join_job(const std::function<void(std::function<void()>)>& spawn, std::function<void()> job) {
  const std::uint64_t number = next_task_number.fetch_add(1);
  // Shared because std::function needs a copyable closure and a packaged task can only be moved.
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
  auto done = task->get_future();
  // Moving the pointer leaves no reference here; one kept back would leave the wait below hanging
  // forever after a dropped job. Without a spawner the reset breaks the promise the same way, so
  // the call ends as cancelled.
  if (spawn) spawn([task = std::move(task)] { (*task)(); });
  else task.reset();
  try {
    done.get();
    return {};
  } catch (const std::future_error&) {
    // std::future_error is itself a std::exception, so its handler must come first, or a dropped
    // job would be reported as a panic.
    return std::unexpected(cancelled(number));
  } catch (const std::exception& e) {
    return fail(panicked_text(number, e.what()));
  } catch (...) {
    return fail(panicked_text(number, nullptr));
  }
}

// A long job and where its answer goes. Whoever holds it last answers: the job
// when it ran, else its drop (a lane stopped before the job's turn came).
class PostedJob {
 public:
  PostedJob(std::function<AnswerText()> job, AnswerTextTo answer_to)
      : number_(next_task_number.fetch_add(1)), job_(std::move(job)), answer_to_(std::move(answer_to)) {}
  // A copy would answer a second time from its own destructor.
  PostedJob(const PostedJob&) = delete;
  PostedJob& operator=(const PostedJob&) = delete;
  // The target is still set here only when run() never reached its answer.
  ~PostedJob() {
    if (answer_to_) answer_to_(std::unexpected(cancelled(number_)));
  }

  void run() {
    AnswerText answer = std::unexpected(cancelled(number_));
    try {
      answer = job_();
    } catch (const std::exception& e) {
      answer = fail(panicked_text(number_, e.what()));
    } catch (...) {
      answer = fail(panicked_text(number_, nullptr));
    }
    job_ = nullptr;  // what the job holds (permits, reservations) is given back before the page hears
    // The member is emptied before the call, so the destructor finds nothing left to answer.
    std::exchange(answer_to_, nullptr)(std::move(answer));
  }

 private:
  const std::uint64_t number_;
  std::function<AnswerText()> job_;
  AnswerTextTo answer_to_;
};

}  // namespace

// Both routes go through join_job, so a job run in place reports a throw with the same text as one
// run on the pool.
Outcome<void> run_blocking_job(const app_state::TaskHost& host, std::function<void()> job) {
  // A lane's thread may block: handing the job to another thread and waiting
  // would only hold two places instead of one.
  if (shell::Lane::current()) return join_job([](std::function<void()> task) { task(); }, std::move(job));
  return join_job(host.spawn_blocking, std::move(job));
}

Outcome<void> run_long_job(const app_state::TaskHost& host, std::string_view lane, std::function<void()> job) {
  if (!host.spawn_long) return run_blocking_job(host, std::move(job));
  const std::string name(lane);
  // Lives until join_job has returned, so the whole wait is marked.
  shell::Lane::Waiting waiting;
  return join_job([&](std::function<void()> task) { host.spawn_long(name, std::move(task)); }, std::move(job));
}

void answer_text_from_long_lane(const app_state::TaskHost& host, std::string_view lane, std::function<AnswerText()> job,
                                AnswerTextTo answer_to) {
  auto posted = std::make_shared<PostedJob>(std::move(job), std::move(answer_to));
  auto task = [posted = std::move(posted)] { posted->run(); };
  // With neither spawner set, the task is destroyed on return and the PostedJob destructor answers
  // cancelled, so the caller still hears back.
  if (host.spawn_long) host.spawn_long(lane, std::move(task));
  else if (host.spawn_blocking) host.spawn_blocking(std::move(task));
}

void answer_text_with_permit_from_long_lane(const app_state::TaskHost& host, app_state::NativeState& state,
                                            std::string_view lane, std::function<AnswerText()> job,
                                            AnswerTextTo answer_to) {
  auto permit = app_state::acquire_work_permit(state);
  // A refusal is answered on the calling thread before this function returns, and the job is never
  // posted.
  if (!permit) return answer_to(std::unexpected(std::move(permit).error()));
  // The job's closure shares the permit, which is therefore held while the job waits in the queue
  // as well as while it runs.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  answer_text_from_long_lane(
      host, lane, [held, job = std::move(job)] { return job(); }, std::move(answer_to));
}

void emit_event(const app_state::TaskHost& host, std::string_view event, const json::Value& payload) {
  (void)host.emit(event, json::write_json(payload));
}

json::Value root_payload(const std::string& root_id) {
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  return payload;
}

}  // namespace lumivora::commands
