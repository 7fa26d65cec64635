#include "commands/command_frame.h"

#include <atomic>
#include <exception>
#include <future>

#include "catalog/helpers.h"
#include "platform/uuid_text.h"
#include "shell/app.h"
#include "shell/lane.h"

namespace lumivora::commands {
namespace {

std::atomic<std::uint64_t> next_task_number{1};

std::string quoted(const std::string& text) { return json::write_json(json::Value(text)); }

}  // namespace

std::expected<std::string, std::string> parse_uuid(std::string_view text, std::string_view label) {
  if (auto id = platform::canonical_uuid(text)) return *id;
  return std::unexpected(std::string(label) + " must be a UUID");
}

std::expected<std::optional<std::string>, std::string> pick_folder(shell::App& app, const std::string& title) {
  return pick_folder(app.dialogs(), title);
}

std::expected<std::optional<std::string>, std::string> pick_folder(shell::Dialogs& dialogs, const std::string& title) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFolder;
  request.title = title;
  auto picked = dialogs.pick(request);
  if (!picked || picked->empty()) return std::optional<std::string>();
  const std::string& folder = picked->front();
  if (folder.empty() || folder.front() != '/')
    return std::unexpected(std::string("The chosen folder is not a folder on this computer"));
  return std::optional<std::string>(folder);
}

namespace {

// Hands `job` to `spawn` and waits for it; `spawn` holds the only reference,
// so a job it drops breaks the promise.
std::expected<void, std::string> join_job(const std::function<void(std::function<void()>)>& spawn,
                                          std::function<void()> job) {
  const std::uint64_t number = next_task_number.fetch_add(1);
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
  auto done = task->get_future();
  if (spawn) spawn([task = std::move(task)] { (*task)(); });
  else task.reset();
  try {
    done.get();
    return {};
  } catch (const std::future_error&) {
    return std::unexpected("task " + std::to_string(number) + " was cancelled");
  } catch (const std::exception& e) {
    return std::unexpected("task " + std::to_string(number) + " panicked with message " + quoted(e.what()));
  } catch (...) {
    return std::unexpected("task " + std::to_string(number) + " panicked");
  }
}

}  // namespace

std::expected<void, std::string> run_blocking_job(const app_state::TaskHost& host, std::function<void()> job) {
  // A lane's thread may block: handing the job to another thread and waiting
  // would only hold two places instead of one.
  if (shell::Lane::current()) return join_job([](std::function<void()> task) { task(); }, std::move(job));
  return join_job(host.spawn_blocking, std::move(job));
}

std::expected<void, std::string> run_long_job(const app_state::TaskHost& host, std::string_view lane,
                                              std::function<void()> job) {
  if (!host.spawn_long) return run_blocking_job(host, std::move(job));
  const std::string name(lane);
  shell::Lane::Waiting waiting;
  return join_job([&](std::function<void()> task) { host.spawn_long(name, std::move(task)); }, std::move(job));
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
