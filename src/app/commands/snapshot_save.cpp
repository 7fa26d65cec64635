/*
 * Saves a snapshot in three stages that hand one shared job along: checking and decoding in the
 * caller, the dialog in the task given to spawn_dialog, and the write on the host's blocking pool.
 * The work permit is taken first and travels inside the job, so it covers the dialog and the write
 * alike. Success, cancellation and failure all end in the job's answer.
 */
#include "commands/snapshot_save.h"

#include <exception>
#include <memory>

#include "platform/text_encoding.h"
#include "commands/file_names.h"
#include "commands/save_destinations.h"
#include "commands/saved_files.h"
#include "commands/snapshot_data.h"
#include "platform/atomic_replace.h"
#include "video_sessions/video_export.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

shell::DialogRequest save_dialog(const std::string& format, const std::string& name) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = kSnapshotDialogTitle;
  request.default_name = name;
  // Anything but "png" gets the JPEG filter, which is sound because decode_snapshot_data has
  // already refused every format except these two.
  if (format == "png") request.filters.push_back({"PNG image", {"png"}});
  else request.filters.push_back({"JPEG image", {"jpg", "jpeg"}});
  return request;
}

// Everything the dialog and the write share; the permit is given back before the answer.
struct SnapshotJob {
  std::vector<std::uint8_t> bytes;
  // Optional so that the job can exist before the permit is granted and can give it back before
  // the job itself is destroyed.
  std::optional<app_state::WorkGate::ReadPermit> permit;
  AnswerSink done;

  void answer(Answer<std::optional<std::string>> result) {
    // The permit goes first, so code run by the sink does not find this job still holding it. The
    // sink is moved to a local so that it is called from there, whatever copies of the job remain.
    permit.reset();
    auto sink = std::move(done);
    if (sink) sink(std::move(result));
  }
};

void write_chosen(const app_state::TaskHost& host, const StatePtr& state, std::shared_ptr<SnapshotJob> job,
                  std::string path) {
  host.spawn_blocking([state, job, path = std::move(path)]() {
    try {
      // The destination is known only after the dialog, so it is checked here, just before the
      // write.
      if (auto safe = check_save_destination(*state, path); !safe)
        return job->answer(std::unexpected(std::move(safe).error()));
      auto written = platform::write_file_atomically(path, job->bytes);
      if (!written) return job->answer(std::unexpected(written.error().prefixed("Could not save the snapshot: ")));
      // Reached only after a successful write, so a path that failed to save is not remembered.
      remember_saved_file(path);
      job->answer(json_answer(path));
    } catch (...) {
      // An exception escaping the task would leave the caller without an answer, so it is turned
      // into a failure here.
      job->answer(fail("Could not save the snapshot: background task failed"));
    }
  });
}

}  // namespace

void snapshot_save(shell::Dialogs& dialogs, const app_state::TaskHost& host, const SpawnDialog& spawn_dialog,
                   const StatePtr& state, const models::SnapshotSaveInput& input, AnswerSink done) {
  // The job is made before the permit is asked for, so that even a refused permit is answered
  // through it.
  auto job = std::make_shared<SnapshotJob>();
  job->done = std::move(done);
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return job->answer(std::unexpected(std::move(permit).error()));
  job->permit.emplace(std::move(*permit));
  // Both checks come before the dialog, so a bad picture never shows one.
  auto bytes = decode_snapshot_data(input.data_url, input.format);
  if (!bytes) return job->answer(std::unexpected(std::move(bytes).error()));
  auto name = snapshot_file_name(input.suggested_file_name, input.format);
  if (!name) return job->answer(std::unexpected(std::move(name).error()));
  job->bytes = std::move(*bytes);
  // The request is built now because input is only a reference and the task may run after this
  // call has returned. The dialogs object is captured by reference and must outlive the task;
  // host, state and job are copied.
  spawn_dialog([&dialogs, host, state, job, request = save_dialog(input.format, *name)]() {
    try {
      auto picked = dialogs.pick(request);
      if (!picked || picked->empty() || picked->front().empty()) return job->answer(null_answer());
      auto path = video_sessions::local_path_of(picked->front());
      if (!path) return job->answer(std::unexpected(std::move(path).error()));
      // A path answered with replacement characters would name a file other than the one written.
      if (!platform::is_valid_utf8(*path)) return job->answer(fail(kSnapshotPathNotUnicode));
      write_chosen(host, state, job, std::move(*path));
    } catch (const std::exception& e) {
      job->answer(fail(std::string("The save dialog failed: ") + e.what()));
    }
  });
}

}  // namespace lumivora::commands
