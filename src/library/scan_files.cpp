#include "library/scan_files.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "catalog/scan_bookkeeping.h"
#include "json/json.h"
#include "json/writer.h"
#include "library/derivative_cache.h"
#include "library/diagnostics.h"
#include "library/library_scan.h"
#include "library/photo_fingerprint.h"
#include "library/photo_import.h"
#include "models/failure.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_engine/engine.h"

namespace lumivora::library {
namespace {

using Status = Outcome<void>;
constexpr std::uint64_t kProgressEvery = 16;
constexpr std::size_t kTouchBatch = 512;

std::string absolute_path_of(const ScanPass& pass, const std::string& relative_path) {
  return pass.root_path.ends_with('/') ? pass.root_path + relative_path : pass.root_path + "/" + relative_path;
}

std::string file_name_text(const std::string& path) {
  auto name = path.substr(path.rfind('/') + 1);
  return platform::is_valid_utf8(name) ? name : std::string("Photo");
}

void report_import_failure(const WalkedFile& file, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "photo-scan-failed";
  line["file"] = file_name_text(file.relative_path);
  write_diagnostic(line);
}

// A file that exists but failed keeps its row from being marked missing.
void report_failed_file(const ScanPass& pass, const WalkedFile& file, const std::string& error) {
  if (platform::is_valid_utf8(file.relative_path))
    (void)catalog::mark_photo_seen(pass.catalog, pass.root_id, file.relative_path, pass.token);
  report_import_failure(file, error);
}

enum class Imported { done, failed, short_of_resources };

// A file the machine had no descriptors or memory for is not judged, nor
// reported yet: it is tried again once the other imports are done.
Imported import_one(const ScanPass& pass, const WalkedFile& file, const std::string& path) {
  if (!platform::is_valid_utf8(file.relative_path)) {
    report_failed_file(pass, file, "Photo path is not valid Unicode");
    return Imported::failed;
  }
  errno = 0;
  auto imported =
      import_photo_file(pass.catalog, pass.root_id, file.relative_path, path, platform::new_uuid(), pass.token, true);
  if (imported) return Imported::done;
  if (platform::is_resource_shortage(errno) || platform::few_descriptors_left()) return Imported::short_of_resources;
  report_failed_file(pass, file, imported.error().message());
  return Imported::failed;
}

// One import under the cache read lock, so no clear or prune takes the
// thumbnail it writes. Held per file, not per pass: a waiting clear holds new
// photo requests off, and it must not wait for the rest of the scan.
Outcome<Imported> import_one_locked(const ScanPass& pass, const WalkedFile& file, const std::string& path) {
  auto shared = LUMIVORA_TRY(pass.state.cache_maintenance.read());
  try {
    return import_one(pass, file, path);
  } catch (const std::bad_alloc&) {
    return Imported::short_of_resources;
  } catch (const std::exception& e) {
    report_failed_file(pass, file, e.what());
  }
  return Imported::failed;
}

// "scanned" moves by one per file from any thread; the events leave in
// order, one per 16 files and at the last.
class ScanProgress {
 public:
  ScanProgress(const ScanPass& pass, std::uint64_t discovered) : pass_(pass), discovered_(discovered) {}

  void step() {
    std::lock_guard hold(mutex_);
    scanned_ = saturating_increment(scanned_);
    if (scanned_ == discovered_ || scanned_ % kProgressEvery == 0)
      emit_scan_progress(pass_.host, pass_.root_id, discovered_, scanned_);
  }
  std::uint64_t scanned() {
    std::lock_guard hold(mutex_);
    return scanned_;
  }

 private:
  const ScanPass& pass_;
  const std::uint64_t discovered_;
  std::mutex mutex_;
  std::uint64_t scanned_ = 0;
};

// Rows coming back from missing, touched in batches.
Status flush_returning(const ScanPass& pass, KnownRows& known, std::size_t at_least) {
  auto& ids = known.returning();
  if (ids.empty() || ids.size() < at_least) return {};
  auto touched = catalog::touch_seen_photos(pass.catalog, ids, pass.token);
  ids.clear();
  if (!touched) return std::unexpected(std::move(touched).error().prefixed("Could not record the scanned photos: "));
  return {};
}

// Known files waiting for their rows to follow them to their paths (moved
// files, or two files that swapped names), settled in one transaction per
// batch. Those left with work to do go to the imports.
class KnownFiles {
 public:
  KnownFiles(const ScanPass& pass, const KnownRows& rows) : pass_(pass), rows_(rows) {}

  void add(const WalkedFile& file, std::string fingerprint) {
    files_.push_back(&file);
    facts_.push_back({file.relative_path, file.stamp->device_id, file.stamp->inode, std::move(fingerprint)});
  }
  bool full() const { return files_.size() >= kTouchBatch; }

  void settle(std::vector<const WalkedFile*>& imports, ScanProgress& progress) {
    if (files_.empty()) return;
    auto matches = catalog::touch_unchanged_photos(pass_.catalog, pass_.root_id, facts_, pass_.token);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto* match = matches ? &(*matches)[i] : nullptr;
      if (match && *match && complete(**match)) progress.step();
      else imports.push_back(files_[i]);  // the import reads it and reports any failure
    }
    files_.clear();
    facts_.clear();
  }

 private:
  bool complete(const catalog::UnchangedPhoto& match) const {
    const auto& key = match.thumbnail_key;
    return rows_.complete(match.needs_metadata, key ? std::optional<std::string_view>(*key) : std::nullopt);
  }

  const ScanPass& pass_;
  const KnownRows& rows_;
  std::vector<const WalkedFile*> files_;
  std::vector<catalog::SeenFile> facts_;
};

// What decoding a file for its row and thumbnail may hold in memory. JPEG
// decodes stream through a reducer in bands; the other decoders hold the
// whole picture.
std::uint64_t decode_footprint(const std::string& path) {
  constexpr std::uint64_t kStreamed = 16ull << 20;
  constexpr std::uint64_t kWholeFrame = 256ull << 20;  // videos and Insta360 photos
  const auto format = photo_format_from_path(path);
  if (!format || *format == "insp") return kWholeFrame;
  if (*format == "jpeg") return kStreamed;
  auto size = photo_engine::photo_engine_read_dimensions(path);
  if (!size) return kStreamed;  // the import fails at the same step
  return std::uint64_t{size->width} * size->height * 4;
}

// Admits work while what it holds stays within the budget; one piece larger
// than the budget runs alone.
class MemoryGate {
 public:
  explicit MemoryGate(std::uint64_t budget) : budget_(budget) {}
  void acquire(std::uint64_t amount) {
    std::unique_lock hold(mutex_);
    room_.wait(hold, [&] { return used_ == 0 || used_ + amount <= budget_; });
    used_ += amount;
  }
  void release(std::uint64_t amount) {
    {
      std::lock_guard hold(mutex_);
      used_ -= amount;
    }
    room_.notify_all();
  }

 private:
  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t used_ = 0;
};

std::size_t import_workers(std::size_t files) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores, kMaxImportWorkers, files});
}

// Files an import found the machine short of descriptors or memory for.
class ShortFiles {
 public:
  void add(const WalkedFile& file) {
    std::lock_guard hold(mutex_);
    files_.push_back(&file);
  }
  std::vector<const WalkedFile*> take() {
    std::lock_guard hold(mutex_);
    return std::exchange(files_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<const WalkedFile*> files_;
};

// New and changed files: reading, decoding and thumbnails overlap across
// cores; the catalog writes serialise on its lock. Every file is checked
// for an interruption before it starts.
ScanStatus import_in_parallel(const ScanPass& pass, const std::vector<const WalkedFile*>& files, ScanProgress& progress,
                              ShortFiles& short_files) {
  MemoryGate gate(kImportMemoryBudget);
  std::atomic<std::size_t> next{0};
  std::mutex stop_mutex;
  std::optional<models::Failure> stopped;
  std::atomic<bool> stopping{false};
  auto stop_with = [&](models::Failure error) {
    std::lock_guard hold(stop_mutex);
    if (!stopped) stopped = std::move(error);
    stopping = true;
  };
  auto work = [&] {
    while (!stopping.load()) {
      const std::size_t at = next.fetch_add(1);
      if (at >= files.size()) return;
      if (auto stop = check_scan_interrupted(pass.cancel, update_pending(pass.state)); !stop)
        return stop_with(stop.error());
      const WalkedFile& file = *files[at];
      const std::string path = absolute_path_of(pass, file.relative_path);
      const std::uint64_t footprint = decode_footprint(path);
      // The memory gate first: an import waiting for memory holds no lock.
      gate.acquire(footprint);
      auto imported = import_one_locked(pass, file, path);
      gate.release(footprint);
      if (!imported) return stop_with(imported.error());
      if (*imported == Imported::short_of_resources) short_files.add(file);
      else progress.step();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < import_workers(files.size()); ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to spare: fewer workers
      }
    }
    work();
  }
  if (stopped) return std::unexpected(*stopped);
  return {};
}

// The imports, then those the machine was short for once more, one at a
// time: without the other workers' descriptors and memory they may fit. Answers
// the files left unread.
models::Outcome<std::vector<std::string>> import_files(const ScanPass& pass,
                                                       const std::vector<const WalkedFile*>& files,
                                                       ScanProgress& progress) {
  if (files.empty()) return std::vector<std::string>();  // a rescan of unchanged files starts no worker
  ShortFiles short_files;
  LUMIVORA_TRY(import_in_parallel(pass, files, progress, short_files));
  std::vector<std::string> unread;
  for (const WalkedFile* file : short_files.take()) {
    LUMIVORA_TRY(check_scan_interrupted(pass.cancel, update_pending(pass.state)));
    auto imported = LUMIVORA_TRY(import_one_locked(pass, *file, absolute_path_of(pass, file->relative_path)));
    if (imported != Imported::short_of_resources) {
      progress.step();
      continue;
    }
    report_import_failure(*file, "Not read: the computer ran short of open files or memory");
    unread.push_back(file->relative_path);
  }
  return unread;
}

}  // namespace

void emit_scan_progress(const app_state::TaskHost& host, const std::string& root_id, std::uint64_t discovered,
                        std::uint64_t scanned) {
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  payload["discovered"] = discovered;
  payload["scanned"] = scanned;
  host.emit("library:scan-progress", json::write_value(payload));
}

models::Outcome<RecordedFiles> record_taken_files(const ScanPass& pass, const std::vector<WalkedFile>& files,
                                                  KnownRows& known) {
  KnownFiles moved(pass, known);
  ScanProgress progress(pass, files.size());
  // Unchanged and moved files first: every row is at its file's path before
  // any new file can take that path for itself.
  std::vector<const WalkedFile*> imports;
  for (const auto& file : files) {
    LUMIVORA_TRY(check_scan_interrupted(pass.cancel, update_pending(pass.state)));
    if (!file.stamp || !platform::is_valid_utf8(file.relative_path)) {
      imports.push_back(&file);
      continue;
    }
    const FingerprintText text = photo_fingerprint_text(*file.stamp);
    const std::string_view fingerprint(text.data(), text.size());
    switch (known.recognise(file.relative_path, fingerprint)) {
      case Recognised::unchanged:
        LUMIVORA_TRY(flush_returning(pass, known, kTouchBatch));
        progress.step();
        break;
      case Recognised::known:
        moved.add(file, std::string(fingerprint));
        if (moved.full()) moved.settle(imports, progress);
        break;
      case Recognised::unknown:
        imports.push_back(&file);
        break;
    }
  }
  LUMIVORA_TRY(flush_returning(pass, known, 1));
  moved.settle(imports, progress);
  auto unread = LUMIVORA_TRY(import_files(pass, imports, progress));
  return RecordedFiles{progress.scanned(), known.not_found_unchanged(), std::move(unread)};
}

}  // namespace lumivora::library
