#pragma once
// Library roots: the folders of the library and the virtual root "others".
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "models/photo_records.h"

namespace lumivora::catalog {

using models::LibraryRoot;

struct LibraryRootAccess {
  std::string id;
  std::string path;
  std::optional<Bytes> bookmark;
  friend bool operator==(const LibraryRootAccess&, const LibraryRootAccess&) = default;
};

struct RemovedRoot {
  std::vector<std::string> photo_ids;
  std::vector<std::string> cache_keys;  // the caller deletes these derivative files
};

Status ensure_others_root(const Catalog& catalog);
// Adds the folder, or answers the root that already has it (`created` tells
// which). A folder inside another root, or holding one, is refused.
Result<LibraryRoot> add_library_root(const Catalog& catalog, const std::string& folder,
                                     const std::optional<Bytes>& bookmark, bool* created = nullptr);
Result<LibraryRoot> relocate_library_root(const Catalog& catalog, const std::string& root_id, const std::string& folder,
                                          const std::optional<Bytes>& bookmark);
Result<RemovedRoot> remove_library_root(const Catalog& catalog, const std::string& root_id);
Result<std::vector<LibraryRoot>> list_library_roots(const Catalog& catalog);
Result<std::optional<LibraryRoot>> get_library_root(const Catalog& catalog, const std::string& root_id);
Result<LibraryRootAccess> get_library_root_access(const Catalog& catalog, const std::string& root_id);
Result<std::vector<LibraryRootAccess>> list_library_root_access(const Catalog& catalog);
Result<std::optional<LibraryRootAccess>> find_library_root_for_path(const Catalog& catalog, const std::string& path);
Status set_library_root_availability(const Catalog& catalog, const std::string& root_id, bool available);
// Marks the root and its photos unavailable only while the root is still at
// `path`: a pass that read the path before a relocation leaves the new one be.
Status mark_library_root_gone(const Catalog& catalog, const std::string& root_id, const std::string& path);

// Row readers shared with the unused-data listing.
Result<LibraryRootAccess> map_root_access_row(const Row& row);

}  // namespace lumivora::catalog
