/*
 * Exports a selection of edited photos into a folder, one batch at a time. The job lives in the
 * state's batch_export slot: a selection is validated, made into a job and stored, and
 * run_batch_export then takes the items in order, renders each, copies it to a hidden staging file
 * and publishes that under an unused name. The worker changes the job through change_job, which
 * matches the job ID under the slot's lock and then reports progress. Cancelling sets a flag
 * shared with the worker, which reads it between steps and before each chunk. A photo that fails
 * is marked and the batch goes on, while a failure to update the job itself ends the run.
 */
#include "models/failure.h"
#include "photo_edit/batch_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "library/derivative_generation.h"
#include "library/diagnostics.h"
#include "platform/uuid_text.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/edited_export.h"
#include "photo_edit/lock_order.h"
#include "photo_edit/session_files.h"
#include "platform/os_error.h"

namespace lumivora::photo_edit {
namespace {

using models::PhotoBatchExportItemStatus;
using models::PhotoBatchExportJob;
using models::PhotoBatchExportStatus;
using Job = Outcome<PhotoBatchExportJob>;
using models::fail;

constexpr std::string_view kUnavailable = "The batch export is unavailable";
// One mebibyte, 1,048,576 bytes: the most that is copied between two looks at the cancel flag.
constexpr std::size_t kChunk = 1 << 20;

// Items in these states are finished; cancelling or failing the batch leaves them as they are.
bool item_is_final(PhotoBatchExportItemStatus s) {
  return s == PhotoBatchExportItemStatus::completed || s == PhotoBatchExportItemStatus::failed ||
         s == PhotoBatchExportItemStatus::cancelled;
}

// Null when the slot holds no job. The pointer belongs to the slot, so it is used only inside the
// slot's lock and callers take copies out.
BatchExportRun* run_in(app_state::BatchExportSlot& slot) { return slot.job.get(); }

// Run after a change and still under the lock, so that the counters and the slot's status text
// agree with the items and the job status.
void refresh_summary(BatchExportRun& run, app_state::BatchExportSlot& slot) {
  run.job.recount();
  run.job.updated_at = format_export_timestamp();
  slot.status = models::batch_export_status_text(run.job.status);
}

// Changes the slot's job under its lock when it is still `job_id`, then
// publishes the copy taken under the lock.
Job change_job(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& job_id,
               const std::function<void(BatchExportRun&)>& change) {
  // Comparing the ID keeps a late worker from writing into a job that has since replaced its own.
  // The outer result tells whether the slot could be entered, the inner one whether the job was
  // found.
  auto changed = state.batch_export.with([&](auto& slot) -> Job {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    if (!run || run->job.id != job_id) return fail(std::string(kUnavailable));
    change(*run);
    refresh_summary(*run, *slot);
    return run->job;
  });
  if (!changed) return std::unexpected(std::move(changed).error());
  if (!*changed) return std::unexpected(std::move(*changed).error());
  // Sent from the copy after the lock is released, so a slow listener or log write does not hold
  // up others who need the slot.
  emit_batch_export_progress(host, **changed);
  return std::move(**changed);
}

// The copy's items and status do not follow later changes, but its cancel flag is a shared
// pointer, so a cancellation made afterwards is still seen through it.
Outcome<BatchExportRun> read_run(app_state::NativeState& state, const std::string& job_id) {
  auto read = state.batch_export.with([&](auto& slot) -> Outcome<BatchExportRun> {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    if (!run || run->job.id != job_id) return fail(std::string(kUnavailable));
    return *run;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(*read);
}

// Completed and failed items keep their result, so a cancelled job can still list files that were
// written.
void cancel_unfinished(BatchExportRun& run) {
  for (auto& item : run.job.items)
    if (!item_is_final(item.status)) {
      item.status = PhotoBatchExportItemStatus::cancelled;
      item.progress = 1.0;
    }
  run.job.current_photo_id.reset();
  run.job.status = PhotoBatchExportStatus::cancelled;
}

Outcome<void> cancel_remaining(const app_state::TaskHost& host, app_state::NativeState& state,
                               const std::string& job_id) {
  auto done = change_job(host, state, job_id, cancel_unfinished);
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

// The index stays valid because the item list of a stored job is not resized, and change_job makes
// sure that it is the same job.
Outcome<void> fail_item(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& job_id,
                        std::size_t index, const std::string& text) {
  auto done = change_job(host, state, job_id, [&](BatchExportRun& run) {
    auto& item = run.job.items[index];
    item.status = PhotoBatchExportItemStatus::failed;
    item.progress = 1.0;
    item.error = text;
    run.job.current_photo_id.reset();
  });
  if (!done) return std::unexpected(std::move(done).error());
  return {};
}

// ---- copying in chunks, the cancel flag read before each chunk

enum class Copied { whole, cancelled };
// Message openings for the two directions; the system's error text is appended. Staging and
// publishing share one copy loop but report in their own words.
struct CopyTexts {
  std::string read_failed;
  std::string write_failed;
};

// Copies from the current position to the end of the input. It neither closes nor deletes
// anything: on cancellation or failure the partial output is left for the caller to remove.
Outcome<Copied> copy_chunks(int from, int to, const std::atomic<bool>& cancel, const CopyTexts& texts,
                            const std::function<void(std::uint64_t)>& copied_so_far) {
  std::vector<char> buffer(kChunk);
  std::uint64_t copied = 0;
  for (;;) {
    // Also read before the final empty read, so a cancellation that arrives after the last byte
    // was written still counts.
    if (cancel.load()) return Copied::cancelled;
    const auto got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      // An interrupted read has transferred nothing, so it is repeated, after another look at the
      // cancel flag.
      if (errno == EINTR) continue;
      return fail(texts.read_failed + platform::os_error_text(errno));
    }
    if (got == 0) return Copied::whole;
    // A write may accept less than it was given. If 600,000 of 1,048,576 bytes are taken, the next
    // round writes the remaining 448,576 from the right offset.
    for (ssize_t written = 0; written < got;) {
      const auto n = ::write(to, buffer.data() + written, std::size_t(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(texts.write_failed + platform::os_error_text(errno));
      }
      written += n;
    }
    copied += std::uint64_t(got);
    if (copied_so_far) copied_so_far(copied);
  }
}

// Closes the descriptor on each way out. A value of -1 means nothing to close, which is how an
// explicit close hands over; a copy of this object would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the rendition into the hidden staging file; none when cancelled.
Outcome<bool> stage_copy(const std::string& rendition, const std::string& staging, const std::atomic<bool>& cancel,
                         const std::function<void(double)>& progress) {
  Fd in{::open(rendition.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail("Could not read the edited rendition: " + platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0)
    return fail("Could not inspect the edited rendition: " + platform::os_error_text(errno));
  // O_EXCL makes the open fail on an existing name instead of truncating that file.
  Fd out{::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (out.fd < 0) return fail("Could not create the batch export: " + platform::os_error_text(errno));
  const auto length = std::uint64_t(st.st_size);
  std::uint64_t reported_step = 0;
  auto copied = copy_chunks(in.fd, out.fd, cancel,
                            {"Could not read the edited rendition: ", "Could not write the batch export: "},
                            [&](std::uint64_t c) {
                              // Limits reports to about twenty per file, since each one takes the
                              // slot's lock and sends an event. For a 100 MiB file the first comes
                              // after 5 MiB: step 1, progress 0.9 + 0.09 * 0.05 = 0.9045. The
                              // range ends at 0.99 because 1.0 is set once the file is published.
                              // The test for zero length avoids a division by zero.
                              const auto step = length == 0 ? 20 : c * 20 / length;
                              if (step <= reported_step) return;
                              reported_step = step;
                              progress(0.9 + 0.09 * (length == 0 ? 1.0 : std::min(1.0, double(c) / double(length))));
                            });
  if (!copied) return std::unexpected(std::move(copied).error());
  if (*copied == Copied::cancelled) return false;
  // Closed by hand because a delayed write error can first show up here and the destructor ignores
  // the result. The exchange leaves -1 behind, so the descriptor is not closed again.
  if (::close(std::exchange(out.fd, -1)) != 0)
    return fail("Could not write the batch export: " + platform::os_error_text(errno));
  return true;
}

// The first attempt is the desired name itself; later ones put the number before the extension, so
// "beach-edited.jpg" with 3 becomes "beach-edited-3.jpg". A dot at the very start or end does not
// count as an extension, and the number then goes at the end. A stem that is not valid UTF-8 is
// replaced, which keeps the numbered name valid.
std::string candidate_name(const std::string& desired, std::uint32_t i) {
  if (i == 1) return desired;
  const auto dot = desired.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < desired.size();
  std::string stem = has_ext ? desired.substr(0, dot) : desired;
  if (stem.empty() || !is_valid_utf8(stem)) stem = "panorama-edited";
  return stem + "-" + std::to_string(i) + (has_ext ? desired.substr(dot) : std::string());
}

void note_leftover(const std::string& staging, int error) {
  json::Value line = json::Value::object();
  line["error"] = platform::os_error_text(error);
  line["event"] = std::string("photo_batch_export_staging_left");
  line["path"] = library::diagnostic_text(staging);
  library::write_diagnostic(line);
}

// The published file stands, so a staging name that cannot be removed is only
// logged: the item is done.
void remove_staging(const std::string& staging) {
  // A name that is already gone is as good as removed.
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT) note_leftover(staging, errno);
}

// A taken name is no error: the caller goes on to the next number.
enum class Placed { placed, taken, cancelled };

// Where links are refused: an exclusive create and a copy of the staging file.
Outcome<Placed> copy_into(const std::string& staging, const std::string& candidate, const std::atomic<bool>& cancel) {
  Fd in{::open(staging.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail("Could not read the staged batch export: " + platform::os_error_text(errno));
  // The exclusive create both tests and claims the name in one step, so a file that appears at the
  // last moment is not overwritten.
  Fd out{::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
  if (out.fd < 0) {
    if (errno == EEXIST) return Placed::taken;
    return fail("Could not create the final batch export: " + platform::os_error_text(errno));
  }
  auto copied = copy_chunks(in.fd, out.fd, cancel,
                            {"Could not read the staged batch export: ", "Could not publish the batch export: "}, {});
  int closed = ::close(std::exchange(out.fd, -1));
  // A close error counts only after a complete copy; otherwise it would hide the earlier read or
  // write error or turn a cancellation into a failure.
  if (copied && *copied == Copied::whole && closed != 0)
    copied = fail("Could not publish the batch export: " + platform::os_error_text(errno));
  // The partial file already bears its final name and would look like a finished export. Deleting
  // it is right because the exclusive create proves that this call made it.
  if (!copied || *copied == Copied::cancelled) {
    ::unlink(candidate.c_str());
    if (!copied) return std::unexpected(std::move(copied).error());
    return Placed::cancelled;
  }
  return Placed::placed;
}

// The name ends up in the job, which is sent as JSON text, so one that is not valid UTF-8 is
// replaced by the desired name.
std::string shown_name(const std::string& candidate, const std::string& desired) {
  return is_valid_utf8(candidate) ? candidate : desired;
}

// ---- one item

struct ItemSource {
  std::string rendition;
  std::vector<std::string> protected_files;  // the original and the render source
  // The name before any number is added.
  std::string desired;
};

// The photo and its edit are looked up again, although the selection was validated, because either
// may have changed while earlier items were exported. `held` is passed on to show that the caller
// already has the cache read lock.
Outcome<ItemSource> prepare_item(app_state::NativeState& state, const std::string& photo_id, const std::string& format,
                                 const CacheReadHeld& held) {
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto photo = catalog::get_photo(**catalog, photo_id);
  if (!photo) return std::unexpected(std::move(photo).error());
  auto edit = catalog::load_active_photo_edit(**catalog, photo_id);
  if (!edit) return std::unexpected(std::move(edit).error());
  if (!*edit) return fail("This photo no longer has a saved edit");
  if (auto fits = check_full_resolution_limit(photo->width, photo->height); !fits)
    return std::unexpected(std::move(fits).error());
  const bool png = format == "png";
  // PNG has a rendition kind of its own; the other format uses the "display" rendition with 16384
  // as its edge argument.
  auto rendition =
      ensure_edit_rendition(state, **edit, png ? "batch-export-png" : "display", format, png ? 0 : 16384, &held);
  if (!rendition) return std::unexpected(std::move(rendition).error());
  if (!is_regular_file(rendition->path)) return fail("The committed edited rendition is unavailable");
  // The original and the render source can be different files, so both are resolved and neither
  // may be the export's target.
  auto original = catalog::resolve_photo_file(**catalog, photo_id);
  if (!original) return std::unexpected(std::move(original).error());
  auto source = library::resolve_render_source(state, **catalog, photo_id);
  if (!source) return std::unexpected(std::move(source).error());
  return ItemSource{rendition->path, {*original, *source}, batch_export_file_name(photo->file_name, format)};
}

// `next` covers a failed item as well as a completed one; `cancelled` ends the whole batch.
enum class ItemEnd { next, cancelled };

// Steps of one item; a failure of the worker's own bookkeeping is returned,
// a failure of the item marks it and goes on.
Outcome<ItemEnd> export_item(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& job_id,
                             std::size_t i) {
  auto run = read_run(state, job_id);
  if (!run) return std::unexpected(std::move(run).error());
  if (run->cancel->load()) return ItemEnd::cancelled;
  const auto photo_id = run->job.items[i].photo_id;
  auto started = change_job(host, state, job_id, [&](BatchExportRun& r) {
    auto& item = r.job.items[i];
    item.status = PhotoBatchExportItemStatus::rendering;
    item.progress = 0.05;
    item.error.reset();
    r.job.current_photo_id = photo_id;
  });
  if (!started) return std::unexpected(std::move(started).error());

  // The cache read lock keeps pruning away from the rendition until it is copied.
  auto locked = state.cache_maintenance.read();
  if (!locked) return std::unexpected(std::move(locked).error());
  // Kept in an optional so the lock can be released before this function ends. `held` is built on
  // it and must not be used after the reset below.
  std::optional<CacheRead> read(std::move(*locked));
  const CacheReadHeld held(*read);
  // Cancellation wins over failure: an error that shows up after the user cancelled is not
  // recorded against the photo, and the item is cancelled with the rest.
  auto item_failed = [&](const std::string& text) -> Outcome<ItemEnd> {
    if (run->cancel->load()) return ItemEnd::cancelled;
    if (auto failed = fail_item(host, state, job_id, i, text); !failed)
      return std::unexpected(std::move(failed).error());
    return ItemEnd::next;
  };
  auto source = prepare_item(state, photo_id, run->job.format, held);
  if (!source) return item_failed(source.error().message());
  if (run->cancel->load()) return ItemEnd::cancelled;
  auto copying = change_job(host, state, job_id, [&](BatchExportRun& r) {
    r.job.items[i].status = PhotoBatchExportItemStatus::copying;
    r.job.items[i].progress = 0.9;
  });
  if (!copying) return std::unexpected(std::move(copying).error());

  // Staged in the destination folder because a hard link cannot cross file systems. The leading
  // dot hides the file and the new UUID keeps it apart from other runs, as in
  // ".beach-edited.jpg.<uuid>.exporting".
  const auto staging =
      (std::filesystem::path(run->folder) / ("." + source->desired + "." + platform::new_uuid() + ".exporting"))
          .string();
  // A progress update that fails does not stop the copy; a lasting problem with the job is
  // returned by the next change_job whose result is checked.
  auto staged = stage_copy(source->rendition, staging, *run->cancel, [&](double progress) {
    (void)change_job(host, state, job_id, [&](BatchExportRun& r) { r.job.items[i].progress = progress; });
  });
  // From here on only the staging file is read, so pruning of the cache need not wait for the
  // publishing.
  read.reset();
  // Either the copy failed or it was cancelled, and in both cases a partial staging file may be
  // left. After a successful publish the staging name is removed by publish_batch_export_file
  // instead.
  if (!staged || !*staged) {
    ::unlink(staging.c_str());
    if (!staged) return item_failed(staged.error().message());
    return ItemEnd::cancelled;
  }
  auto name = publish_batch_export_file(staging, run->folder, source->desired, source->protected_files, *run->cancel);
  if (!name || !*name) ::unlink(staging.c_str());
  if (!name) return item_failed(name.error().message());
  if (!*name) return ItemEnd::cancelled;
  // The cancel flag is not read again here: the file stands under its final name, so the item
  // counts as completed.
  auto completed = change_job(host, state, job_id, [&](BatchExportRun& r) {
    auto& item = r.job.items[i];
    item.status = PhotoBatchExportItemStatus::completed;
    item.progress = 1.0;
    item.output_file_name = **name;
    r.job.current_photo_id.reset();
  });
  if (!completed) return std::unexpected(std::move(completed).error());
  return ItemEnd::next;
}

}  // namespace

// Gives a copy of the job, finished or not, and no value when none has been stored.
Outcome<std::optional<PhotoBatchExportJob>> get_batch_export(app_state::NativeState& state) {
  return state.batch_export.with([](auto& slot) -> std::optional<PhotoBatchExportJob> {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    if (!run) return std::nullopt;
    return run->job;
  });
}

// An early answer only. Another job may be stored right after it, so store_batch_export repeats
// the test under the lock in which it fills the slot.
Outcome<void> check_no_batch_export_running(app_state::NativeState& state) {
  auto active = state.batch_export.with([](auto& slot) {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    return run && models::batch_export_is_active(run->job.status);
  });
  if (!active) return std::unexpected(std::move(active).error());
  if (*active) return fail("A batch export is already running");
  return {};
}

// All or nothing: the first unsuitable photo ends the validation with its message and no items are
// returned. The items keep the order of the selection, which is also the order of export.
Outcome<std::vector<models::PhotoBatchExportItem>> validate_batch_export_selection(
    app_state::NativeState& state, const std::vector<std::string>& photo_ids) {
  if (photo_ids.empty()) return fail("Select at least one edited photo to export");
  if (photo_ids.size() > kMaxBatchExportPhotos)
    return fail("A batch export can contain at most " + std::to_string(kMaxBatchExportPhotos) + " photos");
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  std::vector<models::PhotoBatchExportItem> items;
  app_state::TextSet seen;
  for (const auto& id : photo_ids) {
    if (!platform::is_uuid(id)) return fail("Photo ID must be a UUID");
    // Inserting reports whether the ID was new, so a repeated photo is refused instead of being
    // exported twice.
    if (!seen.insert(id).second) return fail("The batch export contains a duplicate photo");
    auto photo = catalog::get_photo(**catalog, id);
    if (!photo) return std::unexpected(std::move(photo).error());
    if (!photo->is_available) return fail(photo->file_name + " is unavailable and cannot be batch exported");
    auto edit = catalog::load_active_photo_edit(**catalog, id);
    if (!edit) return std::unexpected(std::move(edit).error());
    if (!*edit) return fail(photo->file_name + " has no saved edits and cannot be batch exported");
    if (auto fits = check_full_resolution_limit(photo->width, photo->height); !fits)
      return std::unexpected(std::move(fits).error());
    models::PhotoBatchExportItem item;
    item.photo_id = photo->id;
    item.file_name = photo->file_name;
    items.push_back(std::move(item));
  }
  return items;
}

// Builds the job without storing it; the destination's full path is not put in the job, which gets
// a display name only.
PhotoBatchExportJob new_batch_export_job(const std::string& folder, const std::string& format,
                                         std::vector<models::PhotoBatchExportItem> items) {
  PhotoBatchExportJob job;
  job.id = platform::new_uuid();
  job.destination_name = folder_display_name(folder);
  job.format = format;
  job.items = std::move(items);
  job.recount();
  job.created_at = job.updated_at = format_export_timestamp();
  return job;
}

Outcome<void> store_batch_export(app_state::NativeState& state, const PhotoBatchExportJob& job,
                                 const std::string& folder) {
  // The test and the replacement share one lock, so two callers cannot both start. A finished job
  // is overwritten.
  auto stored = state.batch_export.with([&](auto& slot) -> Outcome<void> {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    if (run && models::batch_export_is_active(run->job.status)) return fail("A batch export is already running");
    // Each run gets a new cancel flag, so cancelling this job cannot reach a worker of an earlier
    // one, nor the other way round.
    slot = app_state::BatchExportSlot{models::batch_export_status_text(job.status),
                                      BatchExportRun{job, folder, std::make_shared<std::atomic<bool>>(false)}};
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored).error());
  return *stored;
}

Outcome<void> run_batch_export(const app_state::TaskHost& host, app_state::NativeState& state,
                               const std::string& job_id) {
  auto started = change_job(host, state, job_id, [](BatchExportRun& run) {
    // A job can be cancelled before the worker gets here. Its status is then kept, and the first
    // export_item sees the flag and ends the batch.
    if (run.job.status != PhotoBatchExportStatus::cancelled) run.job.status = PhotoBatchExportStatus::running;
  });
  if (!started) return std::unexpected(std::move(started).error());
  for (std::size_t i = 0; i < started->items.size(); ++i) {
    auto end = export_item(host, state, job_id, i);
    // The job itself could not be read or changed, so its unfinished items stay as they are;
    // fail_batch_export is what settles them.
    if (!end) return std::unexpected(std::move(end).error());
    if (*end == ItemEnd::cancelled) return cancel_remaining(host, state, job_id);
  }
  auto finished = change_job(host, state, job_id, [](BatchExportRun& run) {
    run.job.current_photo_id.reset();
    // The status below depends on the failed count, so the counters are brought up to date first.
    // Three photos with one failure end as completed_with_errors.
    run.job.recount();
    run.job.status =
        run.job.failed > 0 ? PhotoBatchExportStatus::completed_with_errors : PhotoBatchExportStatus::completed;
  });
  if (!finished) return std::unexpected(std::move(finished).error());
  return {};
}

void fail_batch_export(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& job_id,
                       const std::string& text) {
  (void)change_job(host, state, job_id, [&](BatchExportRun& run) {
    // Items that have not finished all receive the same text, while exported files keep their
    // completed entry.
    for (auto& item : run.job.items)
      if (!item_is_final(item.status)) {
        item.status = PhotoBatchExportItemStatus::failed;
        item.progress = 1.0;
        item.error = text;
      }
    run.job.current_photo_id.reset();
    run.job.status = PhotoBatchExportStatus::completed_with_errors;
  });
}

// Asks for the cancellation and returns at once; an item in progress is settled by the worker.
Outcome<PhotoBatchExportJob> cancel_batch_export(const app_state::TaskHost& host, app_state::NativeState& state,
                                                 const std::string& job_id) {
  if (!platform::is_uuid(job_id)) return fail("Batch export ID must be a UUID");
  struct Answer {
    PhotoBatchExportJob job;
    bool changed = false;
  };
  auto answered = state.batch_export.with([&](auto& slot) -> Outcome<Answer> {
    BatchExportRun* run = slot ? run_in(*slot) : nullptr;
    if (!run || run->job.id != job_id) return fail(std::string(kUnavailable));
    // A finished job is answered as it stands.
    if (!models::batch_export_is_active(run->job.status)) return Answer{run->job, false};
    // The worker reads this flag without taking the slot's lock, so it can notice it in the middle
    // of a copy.
    run->cancel->store(true);
    bool all_final = true;
    for (auto& item : run->job.items) {
      // Queued items have not been started and can be closed at once. With one completed, one
      // copying and one queued item, the queued one becomes cancelled, but the copying one keeps
      // all_final false and the job active until the worker stops.
      if (item.status == PhotoBatchExportItemStatus::queued) {
        item.status = PhotoBatchExportItemStatus::cancelled;
        item.progress = 1.0;
      }
      all_final &= item_is_final(item.status);
    }
    if (all_final) {
      run->job.status = PhotoBatchExportStatus::cancelled;
      run->job.current_photo_id.reset();
    }
    refresh_summary(*run, *slot);
    return Answer{run->job, true};
  });
  if (!answered) return std::unexpected(std::move(answered).error());
  if (!*answered) return std::unexpected(std::move(*answered).error());
  // Sent outside the lock, and only if this call changed the job, so cancelling a finished one
  // causes no event.
  if ((*answered)->changed) emit_batch_export_progress(host, (*answered)->job);
  return std::move((*answered)->job);
}

// The front end gets the whole job, the diagnostic log a short line with the counts. A failed send
// is ignored, as it has no bearing on the export.
void emit_batch_export_progress(const app_state::TaskHost& host, const PhotoBatchExportJob& job) {
  (void)host.emit("photo:batch-export-progress", json::write_json(job));
  json::Value line = json::Value::object();
  line["cancelled"] = std::uint64_t(job.cancelled);
  line["completed"] = std::uint64_t(job.completed);
  line["currentPhotoId"] = job.current_photo_id ? json::Value(*job.current_photo_id) : json::Value();
  line["event"] = std::string("photo_batch_export_progress");
  line["failed"] = std::uint64_t(job.failed);
  line["jobId"] = job.id;
  line["progress"] = job.overall_progress;
  line["status"] = models::batch_export_status_text(job.status);
  line["total"] = std::uint64_t(job.total);
  library::write_diagnostic(line);
}

// "beach.tif" exported as PNG becomes "beach-edited.png", provided the cleaning leaves the stem
// alone. A dot in first place belongs to the stem, so a name such as ".scan" is kept whole.
std::string batch_export_file_name(const std::string& photo_file_name, const std::string& format) {
  const auto dot = photo_file_name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? photo_file_name : photo_file_name.substr(0, dot);
  if (stem.empty() || !is_valid_utf8(stem)) stem = "panorama";
  return clean_export_stem(stem + "-edited") + "." + (format == "png" ? "png" : "jpg");
}

// Returns the name used, no value when cancelled, or an error. When it returns no name, the
// staging file is left for the caller to remove.
PublishedName publish_batch_export_file(const std::string& staging, const std::string& folder,
                                        const std::string& desired, const std::vector<std::string>& protected_files,
                                        const std::atomic<bool>& cancel) {
  for (std::uint32_t i = 1; i <= 10000; ++i) {
    if (cancel.load()) return std::optional<std::string>();
    const auto name = candidate_name(desired, i);
    const auto candidate = (std::filesystem::path(folder) / name).string();
    // Tested for each candidate, since a numbered name can match a protected file even when the
    // desired one does not.
    for (const auto& file : protected_files)
      if (auto safe = ensure_export_not_original(file, candidate); !safe)
        return std::unexpected(std::move(safe).error());
    // A hard link shows the complete file under its final name in one step and fails if that name
    // exists, so nothing is overwritten and no half-written export is seen.
    if (::link(staging.c_str(), candidate.c_str()) == 0) {
      remove_staging(staging);
      return std::optional(shown_name(name, desired));
    }
    // Saved at once because later calls may change errno, and it is needed for the message if the
    // copy fails too.
    const int link_error = errno;
    // Only a taken name moves on to the next number. For other errors, such as a file system
    // without hard links, the same name is tried with a copy.
    if (link_error == EEXIST) continue;
    auto placed = copy_into(staging, candidate, cancel);
    // Both reasons are reported, the refused link first and then the failed copy, because the
    // second alone would not tell why a copy was tried.
    if (!placed)
      return fail("Could not publish the batch export: " + platform::os_error_text(link_error) + "; " +
                  placed.error().message());
    if (*placed == Placed::taken) continue;
    if (*placed == Placed::cancelled) return std::optional<std::string>();
    remove_staging(staging);
    return std::optional(shown_name(name, desired));
  }
  // Reached after the desired name and the numbers 2 to 10000 were all taken.
  return fail("Could not choose an unused batch export file name");
}

}  // namespace lumivora::photo_edit
