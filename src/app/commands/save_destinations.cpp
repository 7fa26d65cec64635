#include "commands/save_destinations.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "catalog/catalog.h"
#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "photo_edit/edited_export.h"
#include "platform/known_folders.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

namespace fs = std::filesystem;
using Done = Outcome<void>;

struct Identity {
  dev_t device;
  ino_t inode;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of what `path` names, following links.
std::optional<Identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

bool same_file(const std::string& path, const Identity& target) {
  const auto identity = identity_of(path);
  return identity && *identity == target;
}

// The program's data and cache folders, and the catalog's own folders where
// it was opened elsewhere; those that exist, by identity.
std::vector<Identity> program_folders(app_state::NativeState& state) {
  std::vector<std::string> folders;
  if (auto known = platform::known_folders()) folders = {known->app_data, known->local_app_data, known->app_cache};
  if (auto catalog = app_state::catalog_handle(state)) {
    folders.push_back(fs::path((*catalog)->db_path).parent_path().string());
    folders.push_back((*catalog)->cache_dir);
    folders.push_back((*catalog)->edit_assets_dir);
  }
  std::vector<Identity> found;
  for (const auto& folder : folders)
    if (auto identity = identity_of(folder)) found.push_back(*identity);
  return found;
}

// True when the existing folder is a program folder or lies below one: every
// folder on its resolved path is compared, so another spelling or a second
// mount of a program folder counts too.
bool inside_program_folder(app_state::NativeState& state, const std::string& folder) {
  auto resolved = catalog::canonical_path(folder);
  if (!resolved) return false;
  const auto program = program_folders(state);
  for (fs::path at(*resolved);; at = at.parent_path()) {
    const auto identity = identity_of(at.string());
    if (identity && std::ranges::find(program, *identity) != program.end()) return true;
    if (at == at.parent_path()) return false;
  }
}

// The catalog's database files, which a hard link could name from anywhere.
bool is_catalog_file(app_state::NativeState& state, const Identity& target) {
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return false;
  const std::string& db = (*catalog)->db_path;
  return same_file(db, target) || same_file(db + "-wal", target) || same_file(db + "-shm", target);
}

// The files registered as open: standalone photos, open videos and their
// second-lens files (library folders are folders and never match a file).
Outcome<bool> is_open_file(app_state::NativeState& state, const Identity& target) {
  std::vector<std::string> paths;
  auto listed = state.access_grants.with([&](const auto& grants) {
    for (const auto& [key, path] : grants) paths.push_back(path.string());
  });
  if (!listed) return std::unexpected(std::move(listed).error());
  for (const auto& path : paths)
    if (same_file(path, target)) return true;
  return false;
}

Done check_existing(app_state::NativeState& state, const std::string& destination, const Identity& target,
                    const ExportSources& own) {
  for (const auto& source : own.paths)
    if (same_file(source, target)) return fail(own.refusal);
  if (is_catalog_file(state, target)) return fail(kSaveIntoProgramFolder);
  auto open = LUMIVORA_TRY(is_open_file(state, target));
  if (open) return fail(kSaveOverOpenFile);
  auto catalog = app_state::catalog_if_open(state);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  if (!*catalog) return {};  // without a catalog there is no library to keep
  auto item = LUMIVORA_TRY(catalog::find_photo_for_file(**catalog, destination));
  if (item) return fail(kSaveOverLibraryFile);
  return {};
}

}  // namespace

Done check_save_destination(app_state::NativeState& state, const std::string& destination, const ExportSources& own) {
  const fs::path path = fs::path(destination).lexically_normal();
  for (const auto& source : own.paths)
    if (fs::path(source).lexically_normal() == path) return fail(own.refusal);
  struct stat st {};
  auto exists = photo_edit::destination_exists(destination, &st);
  if (!exists) return std::unexpected(std::move(exists).error());
  if (inside_program_folder(state, path.parent_path().string())) return fail(kSaveIntoProgramFolder);
  if (!*exists) return {};
  return check_existing(state, destination, Identity{st.st_dev, st.st_ino}, own);
}

Done check_save_folder(app_state::NativeState& state, const std::string& folder) {
  if (inside_program_folder(state, folder)) return fail(kSaveIntoProgramFolder);
  return {};
}

}  // namespace lumivora::commands
