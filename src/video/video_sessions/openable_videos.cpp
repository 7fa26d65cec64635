/*
 * Keeps a short memory of files the user handed over and checks paths against it. Both sides
 * compare resolved paths, so a link and its target count as one file.
 */
#include "video_sessions/openable_videos.h"

#include <algorithm>
#include <filesystem>

#include "catalog/catalog_paths.h"
#include "catalog/library_roots.h"
#include "library_video/video_files.h"
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::video_sessions {

using models::fail;

namespace {

// The resolved form of a path, so that links and other spellings of one file compare equal.
std::string resolved(const std::string& path) {
  auto canonical = catalog::canonical_path(path);
  // A path that can't be resolved, such as a missing file, is still remembered in a tidied
  // spelling.
  return canonical ? *canonical : std::filesystem::path(path).lexically_normal().string();
}

Outcome<bool> was_handed_over(app_state::NativeState& state, const std::string& file) {
  auto holds_file = [&](const std::vector<std::string>& files) {
    return std::ranges::find(files, file) != files.end();
  };
  return LUMIVORA_TRY(state.handed_files.with(holds_file));
}

}  // namespace

void remember_handed_files(app_state::NativeState& state, const std::vector<std::string>& paths) {
  std::vector<std::string> handed;
  handed.reserve(paths.size());
  for (const auto& path : paths) handed.push_back(resolved(path));
  (void)state.handed_files.with([&](std::vector<std::string>& files) {
    for (auto& file : handed) {
      // Handing a file over again moves it to the end, so the list runs from oldest to newest
      // without duplicates.
      std::erase(files, file);
      files.push_back(std::move(file));
    }
    // Drops the oldest from the front: with 258 entries the first 2 go.
    if (files.size() > kMaxHandedFiles) files.erase(files.begin(), files.end() - kMaxHandedFiles);
  });
}

Outcome<void> check_video_openable(app_state::NativeState& state, const std::string& path) {
  if (!path.starts_with('/') || !library_video::is_video_extension(path)) return {};
  auto file = catalog::canonical_path(path);
  if (!file) return {};
  // Asked before the catalog, so a handed file opens even when the catalog handle can't be had.
  auto handed = LUMIVORA_TRY(was_handed_over(state, *file));
  if (handed) return {};
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto root = LUMIVORA_TRY(catalog::find_library_root_for_path(*catalog, *file));
  if (root) return {};
  return fail(kVideoNotHandedOver);
}

}  // namespace lumivora::video_sessions
