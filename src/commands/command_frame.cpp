/*
 * Shared helpers for the commands: checking ids, asking for a folder, running a job on the
 * blocking pool and sending events. Failures come back as plain message texts, and
 * run_blocking_job also turns exceptions into such texts so that none escapes from the job to the
 * caller.
 */
#include "commands/command_frame.h"

#include <atomic>
#include <exception>
#include <future>

#include "catalog/helpers.h"
#include "model_helpers/uuid_text.h"
#include "shell/app.h"

namespace lumivora::commands {
namespace {

// Numbers the jobs for the error texts; the atomic add gives concurrent callers different numbers.
std::atomic<std::uint64_t> next_task_number{1};

std::string quoted(const std::string& text) { return json::write_json(json::Value(text)); }

}  // namespace

std::expected<std::string, std::string> parse_uuid(std::string_view text, std::string_view label) {
  if (auto id = model_helpers::canonical_uuid(text)) return *id;
  return std::unexpected(std::string(label) + " must be a UUID");
}

std::expected<std::optional<std::string>, std::string> pick_folder(shell::App& app, const std::string& title) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFolder;
  request.title = title;
  auto picked = app.dialogs().pick(request);
  // Choosing nothing is a success without a value, so callers can tell it from an unusable choice.
  if (!picked || picked->empty()) return std::optional<std::string>();
  const std::string& folder = picked->front();
  // Only an absolute path is accepted; a relative one such as "photos" is refused.
  if (folder.empty() || folder.front() != '/')
    return std::unexpected(std::string("The chosen folder is not a folder on this computer"));
  return std::optional<std::string>(folder);
}

std::expected<void, std::string> run_blocking_job(const app_state::TaskHost& host, std::function<void()> job) {
  const std::uint64_t number = next_task_number.fetch_add(1);
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
  auto done = task->get_future();
  // The pool holds the only reference: a job it drops breaks the promise.
  host.spawn_blocking([task = std::move(task)] { (*task)(); });
  try {
    // Blocks the calling thread until the job has ended, and rethrows here whatever the job threw.
    done.get();
    return {};
  } catch (const std::future_error&) {
    // future_error is itself a std::exception, so its handler must come first; otherwise a dropped
    // job would be reported as a panic.
    return std::unexpected("task " + std::to_string(number) + " was cancelled");
  } catch (const std::exception& e) {
    return std::unexpected("task " + std::to_string(number) + " panicked with message " + quoted(e.what()));
  } catch (...) {
    return std::unexpected("task " + std::to_string(number) + " panicked");
  }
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
