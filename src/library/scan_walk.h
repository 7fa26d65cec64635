#pragma once
// The walk of a library root's folder tree: the files a pass takes, each with
// the stamp its listing's stat gave, and the entries it could not read.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "library/photo_fingerprint.h"
#include "models/failure.h"

namespace lumivora::library {

struct WalkedFile {
  std::string relative_path;  // from the root, without a leading "/"
  // Absent when the stat after the listing failed: the import reads the file
  // again and reports.
  std::optional<PhotoFileStamp> stamp;
};

struct TreeListing {
  std::vector<WalkedFile> taken;  // in listing order
  // Relative paths of entries that could not be read ("" for the root); a
  // folder that could not be listed to its end counts as unread.
  std::vector<std::string> unlisted;
  std::uint64_t skipped = 0;
  // Some entry was unread because the machine ran short of descriptors or memory.
  bool short_of_resources = false;
};

// Walks the tree from `root_path` without following links; fails only when
// the pass is interrupted (a failure of the interruption's kind). Writes the
// first 25 entry errors as diagnostics.
models::Outcome<TreeListing> walk_library_tree(const app_state::NativeState& state, const app_state::CancelFlag& cancel,
                                               const std::string& root_id, const std::string& root_path);

inline constexpr std::uint64_t kLoggedEntryErrors = 25;

inline std::uint64_t saturating_increment(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

}  // namespace lumivora::library
