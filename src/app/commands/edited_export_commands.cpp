/*
 * Writes edited photos out, one to a picked file or a batch into a picked folder. A single export
 * has two stages: planning, reserving the session and asking for the destination on the calling
 * lane, then checking that destination and writing on the edited-export lane. ChosenExport carries
 * the permit, plan and reservation across. A batch job is stored in the shared state, where the
 * background work, the getter and the cancel reach it by state and id. Dismissed dialogs answer
 * null rather than an error.
 */
#include "commands/edited_export_commands.h"

#include <sys/stat.h>

#include "commands/save_destinations.h"
#include "commands/saved_files.h"
#include "platform/text_encoding.h"
#include "models/export_records.h"
#include "photo_edit/batch_export.h"
#include "photo_edit/edited_export.h"
#include "shell/dialogs.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

// Linux paths may hold bytes that aren't UTF-8, so this lossy form is only for the answer. Writing
// and remembering the file use the original bytes.
std::string path_text(const std::string& path) {
  return platform::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
}

// Three results: an error for a location that isn't an absolute path, an empty optional for a
// dismissed dialog, or the chosen path. Any format other than "png" gets the JPEG filter.
Outcome<std::optional<std::string>> choose_destination(shell::Dialogs& dialogs, const std::string& name,
                                                       const std::string& format) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = "Export edited panorama";
  if (format == "png") request.filters.push_back({"PNG image", {"png"}});
  else request.filters.push_back({"JPEG image", {"jpg", "jpeg"}});
  request.default_name = name;
  auto picked = dialogs.pick(request);
  if (!picked || picked->empty() || picked->front().empty()) return std::optional<std::string>();
  if (picked->front().front() != '/') return fail("The chosen location is not a file on this computer.");
  return std::optional<std::string>(picked->front());
}

// stat follows links, so a link to a folder counts as one. A path that can't be examined counts as
// no folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An export whose file was chosen, holding its permit and its session's place
// until its long step ends.
struct ChosenExport {
  app_state::WorkGate::ReadPermit permit;
  photo_edit::EditedExportPlan plan;
  photo_edit::ExportReservation reservation;
  std::string destination;
};

// The steps before the long one: none when the dialog was dismissed.
Outcome<std::optional<ChosenExport>> choose_export(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                   const StatePtr& state, const models::PhotoEditExportInput& input) {
  // The permit comes first because planning already reads the state. It then moves into
  // ChosenExport, so it outlives this function and covers the wait in the queue and the write.
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto plan =
      run_blocking<photo_edit::EditedExportPlan>(host, [&] { return photo_edit::plan_edited_export(*state, input); });
  if (!plan) return std::unexpected(std::move(plan).error());
  // Taken before the dialog, so a second export of the session shows none.
  auto reservation = LUMIVORA_TRY(photo_edit::reserve_session_export(*state, input.session_id));
  auto chosen = choose_destination(dialogs, plan->proposed_name, plan->format);
  if (!chosen) return std::unexpected(std::move(chosen).error());
  // The permit and the reservation are still locals here and end with this return, so a dismissed
  // dialog keeps neither.
  if (!*chosen) return std::optional<ChosenExport>();
  return std::optional<ChosenExport>(
      ChosenExport{std::move(permit), std::move(*plan), std::move(reservation), std::move(**chosen)});
}

Answer<std::optional<std::string>> write_export(const app_state::TaskHost& host, const StatePtr& state,
                                                ChosenExport& chosen) {
  // Both the original and the file the render reads from are named as sources, so the check can
  // compare the destination with each. It runs here, in the lane, because the disk may have
  // changed while the export was queued.
  const ExportSources sources{{chosen.plan.original, chosen.plan.render_source}, photo_edit::kOverwritesOriginal};
  LUMIVORA_TRY(check_save_destination(*state, chosen.destination, sources));
  auto cancelled =
      LUMIVORA_TRY(photo_edit::write_planned_export(host, state, chosen.reservation, chosen.plan, chosen.destination));
  // A cancelled write is a normal outcome: it answers null, and the destination is not remembered
  // as a saved file.
  if (cancelled) return null_answer();
  remember_saved_file(chosen.destination);
  return json_answer(path_text(chosen.destination));
}

// The session's place is given back before the page hears the answer, on every
// road, so its next export is never refused as still running.
Answer<std::optional<std::string>> write_chosen_export(const app_state::TaskHost& host, const StatePtr& state,
                                                       ChosenExport& chosen) {
  // The answer is kept in a local so that the release comes after the write and before the return,
  // for success, cancel and error alike. Returning write_export directly would skip the explicit
  // release.
  auto answer = write_export(host, state, chosen);
  chosen.reservation.release();
  return answer;
}

}  // namespace

// Each road answers once: an early error or a dismissed dialog calls `answer_to` here, and
// otherwise the lane takes it over. A new early return must call it too, or the caller is left
// waiting.
void photo_edit_export(shell::Dialogs& dialogs, const app_state::TaskHost& host, const StatePtr& state,
                       const models::PhotoEditExportInput& input,
                       const AnswerTo<std::optional<std::string>>& answer_to) {
  auto chosen = choose_export(dialogs, host, state, input);
  if (!chosen) return answer_to(std::unexpected(std::move(chosen).error()));
  if (!*chosen) return answer_to(null_answer());
  // Queued behind other exports, it still holds its session's place, so a
  // cancel meanwhile reaches it and it never starts.
  auto job = std::make_shared<ChosenExport>(std::move(**chosen));
  // The lambda holds the job through a shared pointer, which still gives write_chosen_export a
  // mutable ChosenExport although the lambda's own captures are const. Host and state are copied
  // because the lambda runs after this function's references may have ended.
  answer_from_long_lane(
      host, kEditedExportLane, [host, state, job = std::move(job)] { return write_chosen_export(host, state, *job); },
      answer_to);
}

Outcome<void> photo_edit_cancel_export(const app_state::TaskHost& host, const StatePtr& state,
                                       const std::string& session_id) {
  LUMIVORA_TRY(photo_edit::cancel_session_export(host, *state, session_id));
  return {};
}

Answer<std::optional<models::PhotoBatchExportJob>> photo_batch_export_start(
    shell::Dialogs& dialogs, const app_state::TaskHost& host, const StatePtr& state,
    const models::PhotoBatchExportStartInput& input) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // The running-batch check, the format and the selection are settled before the folder dialog, so
  // a request that can't start fails without asking the user anything. A missing format means
  // "jpeg".
  LUMIVORA_TRY(photo_edit::check_no_batch_export_running(*state));
  auto format = LUMIVORA_TRY(photo_edit::parse_edit_export_format(input.format.value_or("jpeg")));
  // The items come out through the capture: an expected of a vector of items
  // returned through run_blocking arrived with its error text freed.
  std::vector<models::PhotoBatchExportItem> items;
  auto checked = run_blocking<void>(host, [&]() -> Outcome<void> {
    auto valid = LUMIVORA_TRY(photo_edit::validate_batch_export_selection(*state, input.photo_ids));
    items = std::move(valid);
    return {};
  });
  if (!checked) return std::unexpected(std::move(checked).error());
  auto folder = pick_folder(dialogs, "Choose a folder for edited photos");
  if (!folder) return std::unexpected(std::move(folder).error());
  if (!*folder) return null_answer();
  // The picker's answer is tested on disk before the job is created, so a folder that has vanished
  // or a path to a file leaves no stored job behind.
  if (!is_folder(**folder)) return fail("The selected export folder is unavailable");
  LUMIVORA_TRY(check_save_folder(*state, **folder));
  const auto job = photo_edit::new_batch_export_job(**folder, format, std::move(items));
  // The order matters: the work receives only the id and finds the job in the state, so the job
  // must be stored before the work is spawned. The first progress event also goes out before any
  // the work sends.
  LUMIVORA_TRY(photo_edit::store_batch_export(*state, job, **folder));
  photo_edit::emit_batch_export_progress(host, job);
  // No caller waits for this work, so an error can't be returned. It is recorded on the job
  // through fail_batch_export instead.
  auto work = [host, state, id = job.id] {
    if (auto done = photo_edit::run_batch_export(host, *state, id); !done)
      photo_edit::fail_batch_export(host, *state, id, done.error().message());
  };
  // A host without a long lane leaves `spawn_long` empty, and the batch then runs as ordinary
  // blocking work.
  if (host.spawn_long) host.spawn_long(kBatchExportLane, std::move(work));
  else host.spawn_blocking(std::move(work));
  return json_answer(job);
}

Answer<std::optional<models::PhotoBatchExportJob>> photo_batch_export_get(const StatePtr& state) {
  auto job = photo_edit::get_batch_export(*state);
  if (!job) return std::unexpected(std::move(job).error());
  // No job in the state is a valid answer, sent as null and kept apart from a failed lookup.
  if (!*job) return null_answer();
  return json_answer(**job);
}

Answer<models::PhotoBatchExportJob> photo_batch_export_cancel(const app_state::TaskHost& host, const StatePtr& state,
                                                              const std::string& job_id) {
  auto job = LUMIVORA_TRY(photo_edit::cancel_batch_export(host, *state, job_id));
  return json_answer(job);
}

}  // namespace lumivora::commands
