#pragma once
// Photos opened one by one: their source files, and the pruning of transient ones.
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "catalog/photo_record.h"

namespace lumivora::catalog {

Result<std::optional<std::string>> find_standalone_photo(const Catalog& catalog, const std::string& path);
Result<PhotoRecord> register_standalone_source(const Catalog& catalog, const std::string& photo_id,
                                               const std::string& path, const std::optional<Bytes>& bookmark);
Status relink_standalone_source(const Catalog& catalog, const std::string& photo_id, const std::string& path,
                                const std::optional<Bytes>& bookmark);
// (photo id, source path, bookmark), oldest registration first.
Result<std::vector<LibraryRootAccess>> list_remembered_standalone_sources(const Catalog& catalog);
Status set_standalone_photo_availability(const Catalog& catalog, const std::string& photo_id, bool available);
// Deletes transient photos of "others" (all, or the one given) that no active
// upload protects, with their files; gives how many were deleted.
Result<std::uint64_t> prune_transient_photos(const Catalog& catalog, const std::optional<std::string>& photo_id);

}  // namespace lumivora::catalog
