// One photo file opened on its own: imported into the library folder that
// holds it, or kept as a standalone photo of the virtual root "others"
// (found again when it was opened before, else a new transient photo).
#include <sys/stat.h>

#include <filesystem>

#include "app_state/access_grants.h"
#include "catalog/catalog_paths.h"
#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "commands/file_names.h"
#include "commands/photo_commands.h"
#include "library/derivative_cache.h"
#include "library/photo_import.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

constexpr const char* kEscapedLibraryFolder = "The selected photo escaped its library folder";
constexpr const char* kPathNotUnicode = "The selected photo path is not valid Unicode";
constexpr const char* kNameNotUnicode = "The selected photo name is not valid Unicode";
constexpr const char* kUnexpectedItem = "The standalone photo resolved to an unexpected catalog item";
constexpr const char* kNotSupported = "The selected item is not a supported photo file";

// The registry entry under `key`, removed when the scope ends unless kept.
class RegistryEntry {
 public:
  // Takes over an entry the caller has already registered under the key; nothing is registered
  // here. The state is held by reference, so it must outlive this object.
  RegistryEntry(app_state::NativeState& state, std::string key) : state_(state), key_(std::move(key)) {}
  ~RegistryEntry() {
    if (!kept_) app_state::unregister_source_path(state_, key_);
  }
  RegistryEntry(const RegistryEntry&) = delete;
  RegistryEntry& operator=(const RegistryEntry&) = delete;
  void keep() { kept_ = true; }
  // Removes the entry at once and marks it as settled, so the destructor does not unregister the
  // same key a second time.
  void drop() {
    app_state::unregister_source_path(state_, key_);
    kept_ = true;
  }

 private:
  app_state::NativeState& state_;
  std::string key_;
  bool kept_ = false;
};

// Answers the catalog id of the photo, which may differ from provisional_id, so callers go on with
// the answer and not with the id they passed in. The lambda borrows the arguments by reference,
// which holds only because the call waits for its result.
Outcome<std::string> import_single_photo(const app_state::TaskHost& host, const StatePtr& state,
                                         const catalog::Catalog& catalog, const std::string& root_id,
                                         const std::string& relative_path, const std::string& file,
                                         const std::string& provisional_id) {
  return run_blocking<std::string>(host, [&]() -> Outcome<std::string> {
    // A cache clear or prune never deletes the thumbnail this import writes.
    auto shared = LUMIVORA_TRY(state->cache_maintenance.read());
    return library::import_photo(catalog, root_id, relative_path, file, provisional_id);
  });
}

void emit_opened(const app_state::TaskHost& host, const std::string& root_id) {
  json::Value payload = root_payload(root_id);
  payload["reason"] = "singlePhotoOpened";
  emit_event(host, "library:changed", payload);
}

Answer<models::PhotoRecord> open_in_root(const app_state::TaskHost& host, const StatePtr& state,
                                         const catalog::Catalog& catalog, const catalog::LibraryRootAccess& root,
                                         const std::string& file, const std::string& provisional_id) {
  // The closing slash keeps a sibling folder out: with root /pics the prefix is /pics/, so
  // /pics2/a.jpg is refused and /pics/trip/a.jpg gives trip/a.jpg. A root that already ends in a
  // slash gets no second one.
  const std::string prefix = root.path.ends_with('/') ? root.path : root.path + "/";
  if (!file.starts_with(prefix)) return fail(kEscapedLibraryFolder);
  const std::string relative = file.substr(prefix.size());
  if (!platform::is_valid_utf8(relative)) return fail(kPathNotUnicode);
  auto id = LUMIVORA_TRY(import_single_photo(host, state, catalog, root.id, relative, file, provisional_id));
  emit_opened(host, root.id);
  return photo_display_record(host, state, id);
}

Answer<models::PhotoRecord> reopen_standalone(const app_state::TaskHost& host, const StatePtr& state,
                                              const catalog::Catalog& catalog, const std::string& photo_id,
                                              const std::string& file, RegistryEntry& provisional) {
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));
  // Registered under the known id before the provisional entry goes, so the file stays registered
  // throughout. The guard below is made only once this has succeeded, and from then on an early
  // return removes the entry.
  LUMIVORA_TRY(app_state::register_standalone_file_path(*state, photo_id, file));
  provisional.drop();
  RegistryEntry entry(*state, photo_id);
  LUMIVORA_TRY(catalog::relink_standalone_source(catalog, photo_id, file, std::nullopt));
  auto id = import_single_photo(host, state, catalog, catalog::kOthersRootId, photo.relative_path, file, photo_id);
  // An import that fails and one that lands on another id both mark the known photo as
  // unavailable. The result of that mark is ignored, so the caller gets the import's own error, or
  // kUnexpectedItem when there is none.
  if (!id || *id != photo_id) {
    (void)catalog::set_standalone_photo_availability(catalog, photo_id, false);
    return std::unexpected(id ? Failure(kUnexpectedItem) : std::move(id).error());
  }
  LUMIVORA_TRY(catalog::set_standalone_photo_availability(catalog, photo_id, true));
  emit_opened(host, catalog::kOthersRootId);
  auto record = photo_display_record(host, state, photo_id);
  if (record) entry.keep();
  return record;
}

// A new transient photo: on any failure it is pruned again with its registry entry.
Answer<models::PhotoRecord> open_transient(const app_state::TaskHost& host, const StatePtr& state,
                                           const catalog::Catalog& catalog, const std::string& file,
                                           const std::string& provisional_id, RegistryEntry& provisional) {
  LUMIVORA_TRY(catalog::ensure_others_root(catalog));
  const std::string name = std::filesystem::path(file).filename().string();
  if (!platform::is_valid_utf8(name)) return fail(kNameNotUnicode);
  // The id serves as a folder in the relative path, so two files that are both called a.jpg get
  // different paths under the shared root.
  auto id = import_single_photo(host, state, catalog, catalog::kOthersRootId, provisional_id + "/" + name, file,
                                provisional_id);
  if (!id) {
    provisional.drop();
    // Looks by path for a photo the failed import may have left, as there is no id to go by.
    // Cleanup errors are dropped in favour of the import's error.
    if (auto left = catalog::find_standalone_photo(catalog, file); left && *left)
      (void)catalog::prune_transient_photos(catalog, **left);
    return std::unexpected(std::move(id).error());
  }
  const std::string photo_id = *id;
  auto prune = [&] { (void)catalog::prune_transient_photos(catalog, photo_id); };
  std::optional<RegistryEntry> other;
  // The import can answer an id other than the one offered. The file is then registered under that
  // id, and the provisional entry is dropped whether or not this worked, so at most one of the two
  // remains.
  if (photo_id != provisional_id) {
    auto registered = app_state::register_standalone_file_path(*state, photo_id, file);
    provisional.drop();
    if (!registered) {
      prune();
      return std::unexpected(std::move(registered).error());
    }
    other.emplace(*state, photo_id);
  }
  RegistryEntry& entry = other ? *other : provisional;
  if (auto source = catalog::register_standalone_source(catalog, photo_id, file, std::nullopt); !source) {
    prune();
    return std::unexpected(std::move(source).error());
  }
  auto record = photo_display_record(host, state, photo_id);
  if (!record) {
    entry.drop();
    prune();
    return record;
  }
  entry.keep();
  return record;
}

}  // namespace

Answer<models::PhotoRecord> photo_open_single(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& path) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  LUMIVORA_TRY(validate_open_single_path(path));
  const std::string provisional_id = platform::new_uuid();
  app_state::unregister_source_path(*state, provisional_id);
  // The path is registered before it is resolved or looked up, and the guard is made only after
  // this succeeded. A later return that neither keeps nor drops the entry then removes it.
  if (auto registered = app_state::register_source_path(*state, provisional_id, path, app_state::SourceKind::file);
      !registered)
    return std::unexpected(std::move(registered).error());
  RegistryEntry provisional(*state, provisional_id);

  // Everything below works on the resolved path, so the root lookup and the search for an earlier
  // opening see the same spelling.
  auto canonical = catalog::canonical_path(path);
  if (!canonical)
    return std::unexpected(canonical.error().prefixed(std::string(app_state::kSelectedPhotoUnavailable) + ": "));
  const std::string& file = *canonical;
  if (!catalog::is_regular_file(file) || !library::photo_format_from_path(file)) return fail(kNotSupported);

  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto root = LUMIVORA_TRY(catalog::find_library_root_for_path(*catalog, file));
  // A root that holds the file counts only while its record says available. Otherwise the photo is
  // handled as a standalone one, just like a file outside every root.
  if (root) {
    auto record = LUMIVORA_TRY(catalog::get_library_root(*catalog, root->id));
    if (record && record->availability == "available") {
      // The photo is imported under its folder and needs no entry of its own; provisional_id lives
      // on only as the id offered to the import.
      provisional.drop();
      return open_in_root(host, state, *catalog, *root, file, provisional_id);
    }
  }
  auto known = LUMIVORA_TRY(catalog::find_standalone_photo(*catalog, file));
  if (known) return reopen_standalone(host, state, *catalog, *known, file, provisional);
  return open_transient(host, state, *catalog, file, provisional_id, provisional);
}

}  // namespace lumivora::commands
