#pragma once
// What a scan pass knows before it looks at any file: the root's rows and the
// names in the cache folder, read once per pass (while the walk runs). A file
// whose stamp is its row's and whose thumbnail exists is recognised from
// these alone.
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/scan_bookkeeping.h"
#include "library/text_index.h"
#include "models/failure.h"

namespace lumivora::library {

// The names of a folder's plain files, held in one buffer.
class FolderNames {
 public:
  explicit FolderNames(const std::string& folder);
  FolderNames(const FolderNames&) = delete;
  FolderNames& operator=(const FolderNames&) = delete;
  bool contains(std::string_view name) const { return names_.contains(name); }

 private:
  std::vector<char> text_;
  TextIndex names_;
};

enum class Recognised { unchanged, known, unknown };

class KnownRows {
 public:
  // `cache_names`: the cache folder's names, or null when it was not listed.
  KnownRows(catalog::KnownPhotos rows, std::unique_ptr<const FolderNames> cache_names);
  KnownRows(const KnownRows&) = delete;
  KnownRows& operator=(const KnownRows&) = delete;

  // unchanged: the row is this file's and complete (when it is not present,
  // its id waits in the batch of returning rows); known: a row has this
  // file's fingerprint under another path or needs more than a touch;
  // unknown: new or changed content.
  Recognised recognise(const std::string& relative_path, std::string_view fingerprint);
  bool complete(bool needs_metadata, std::optional<std::string_view> thumbnail_key) const;

  // Rows found unchanged that were not present, waiting to be touched.
  std::vector<std::string>& returning() { return returning_; }

  // The rows read at the start that were not found unchanged: only these
  // can be missing at the pass's end.
  std::vector<std::string> not_found_unchanged() const;

 private:
  const catalog::KnownPhotos rows_;
  std::vector<bool> seen_;
  TextIndex by_path_;
  TextIndex fingerprints_;
  std::unique_ptr<const FolderNames> cache_names_;
  std::vector<std::string> returning_;
};

// Work handed to another thread while the caller does its own. When the
// caller asks for the answer before that thread has begun (on a busy machine
// a new thread can wait for a core longer than the work takes), the caller
// takes the work back and does it itself; so it does when no thread can be
// had. Either way the work runs once. An answer not asked for is waited for
// (or the work dropped, if not begun) when the object goes, and the thread is
// joined then: a thread left to end on its own cost more processor time.
template <class F>
class Meanwhile {
 public:
  using Answer = std::invoke_result_t<F&>;

  explicit Meanwhile(F work) : work_(std::move(work)), answer_(promise_.get_future()) {
    try {
      helper_ = std::thread([this] {
        if (!taken_.exchange(true)) run();
      });
    } catch (const std::system_error&) {
      // No thread to spare: get() does the work.
    }
  }
  Meanwhile(const Meanwhile&) = delete;
  Meanwhile& operator=(const Meanwhile&) = delete;
  // A helper that has not begun finds the work taken and ends at once.
  ~Meanwhile() {
    taken_.store(true);
    if (helper_.joinable()) helper_.join();
  }

  Answer get() {
    if (!taken_.exchange(true)) run();
    return answer_.get();
  }

 private:
  void run() {
    try {
      promise_.set_value(work_());
    } catch (...) {
      promise_.set_exception(std::current_exception());
    }
  }

  F work_;
  std::atomic<bool> taken_{false};
  std::promise<Answer> promise_;
  std::future<Answer> answer_;
  std::thread helper_;
};

// Reads the root's rows and, at the same time, the cache folder's names.
Outcome<std::unique_ptr<KnownRows>> read_known_rows(const catalog::Catalog& catalog, const std::string& root_id);

}  // namespace lumivora::library
