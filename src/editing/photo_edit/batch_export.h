#pragma once
// The one batch export job: the committed edits of up to 500 photos written
// into one folder, each under the first free name, never over a file that
// stands there. The job lives in NativeState's slot until the next start;
// every change is broadcast as "photo:batch-export-progress".
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "models/export_records.h"
#include "models/failure.h"

namespace lumivora::photo_edit {

inline constexpr std::size_t kMaxBatchExportPhotos = 500;

// What the slot holds besides the job's status text: the job, its folder and
// the cancel flag the worker shares.
struct BatchExportRun {
  models::PhotoBatchExportJob job;
  std::string folder;
  app_state::CancelFlag cancel;
};

Outcome<std::optional<models::PhotoBatchExportJob>> get_batch_export(app_state::NativeState& state);
Outcome<void> check_no_batch_export_running(app_state::NativeState& state);
// The selection as queued items, or the first problem found.
Outcome<std::vector<models::PhotoBatchExportItem>> validate_batch_export_selection(
    app_state::NativeState& state, const std::vector<std::string>& photo_ids);
// A new queued job for the folder, stamped now.
models::PhotoBatchExportJob new_batch_export_job(const std::string& folder, const std::string& format,
                                                 std::vector<models::PhotoBatchExportItem> items);
// Stores the job with its folder and a fresh cancel flag unless a job is active.
Outcome<void> store_batch_export(app_state::NativeState& state, const models::PhotoBatchExportJob& job,
                                 const std::string& folder);

// The worker; a failure text is for fail_batch_export.
Outcome<void> run_batch_export(const app_state::TaskHost& host, app_state::NativeState& state,
                               const std::string& job_id);
// Every unfinished item fails with `text`; a replaced job is left alone.
void fail_batch_export(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& job_id,
                       const std::string& text);
Outcome<models::PhotoBatchExportJob> cancel_batch_export(const app_state::TaskHost& host, app_state::NativeState& state,
                                                         const std::string& job_id);
// The event and its diagnostic line.
void emit_batch_export_progress(const app_state::TaskHost& host, const models::PhotoBatchExportJob& job);

// "<stem>-edited.jpg" / ".png", cleaned like the single export's names.
std::string batch_export_file_name(const std::string& photo_file_name, const std::string& format);

// Where a staged file went: its name in the folder, or none when cancelled.
using PublishedName = Outcome<std::optional<std::string>>;
// Publishes `staging` under the first free name of `desired` in `folder`
// (the name, then "<stem>-2.<ext>" ... up to 10000), refusing a name that is
// one of `protected_files`. Hard links make the name taken or not in one
// step; where links are refused, an exclusive create and a copy.
PublishedName publish_batch_export_file(const std::string& staging, const std::string& folder,
                                        const std::string& desired, const std::vector<std::string>& protected_files,
                                        const std::atomic<bool>& cancel);

}  // namespace lumivora::photo_edit
