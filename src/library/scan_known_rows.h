#pragma once
// What a scan pass knows before it looks at any file: the root's rows and the
// names in the cache folder, read once per pass (while the walk runs). A file
// whose stamp is its row's and whose thumbnail exists is recognised from
// these alone.
#include <cstddef>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/scan_bookkeeping.h"
#include "library/text_index.h"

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
  KnownRows(std::vector<catalog::KnownPhoto> rows, std::unique_ptr<const FolderNames> cache_names);
  KnownRows(const KnownRows&) = delete;
  KnownRows& operator=(const KnownRows&) = delete;

  // unchanged: the row is this file's and complete (when it is not present,
  // its id waits in the batch of returning rows); known: a row has this
  // file's fingerprint under another path or needs more than a touch;
  // unknown: new or changed content.
  Recognised recognise(const std::string& relative_path, std::string_view fingerprint);
  bool complete(bool needs_metadata, const std::optional<std::string>& thumbnail_key) const;

  // Rows found unchanged that were not present, waiting to be touched.
  std::vector<std::string>& returning() { return returning_; }

  // The rows read at the start that were not found unchanged: only these
  // can be missing at the pass's end.
  std::vector<std::string> not_found_unchanged() const;

 private:
  const std::vector<catalog::KnownPhoto> rows_;
  std::vector<bool> seen_;
  TextIndex by_path_;
  TextIndex fingerprints_;
  std::unique_ptr<const FolderNames> cache_names_;
  std::vector<std::string> returning_;
};

// Runs `work` on another thread; on the caller's, when it asks for the
// answer, if no thread can be had.
template <class F>
std::future<std::invoke_result_t<F>> run_meanwhile(F work) {
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(work));
  }
}

// Reads the root's rows and, at the same time, the cache folder's names.
models::Outcome<std::unique_ptr<KnownRows>> read_known_rows(const catalog::Catalog& catalog,
                                                            const std::string& root_id);

}  // namespace lumivora::library
