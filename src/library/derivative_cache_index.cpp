/*
 * Remembers which file answered a variant of a photo, tied to one catalog and its write count, so
 * that find() misses as soon as either differs and keep() starts a new map.
 */
#include "library/derivative_cache_index.h"

#include <mutex>

#include "catalog/catalog.h"

namespace lumivora::library {
namespace {

std::string entry_name(std::string_view variant, std::string_view photo_id) {
  std::string name;
  name.reserve(variant.size() + 1 + photo_id.size());
  name.append(variant).append("/").append(photo_id);
  return name;
}

}  // namespace

std::uint64_t DerivativeIndex::writes_of(const catalog::Catalog& catalog) { return catalog.connection->writes(); }

// Neither side ordering before the other means both share one owner; a dead catalog never matches.
bool DerivativeIndex::follows(const std::shared_ptr<catalog::Catalog>& catalog) const {
  return !catalog_.owner_before(catalog) && !catalog.owner_before(catalog_) && !catalog_.expired();
}

std::optional<std::string> DerivativeIndex::find(const std::shared_ptr<catalog::Catalog>& catalog,
                                                 std::string_view variant, std::string_view photo_id) const {
  const std::uint64_t now = writes_of(*catalog);
  std::shared_lock lock(mutex_);
  if (writes_ != now || !follows(catalog)) return std::nullopt;
  auto found = paths_.find(entry_name(variant, photo_id));
  if (found == paths_.end()) return std::nullopt;
  return found->second;
}

void DerivativeIndex::keep(const std::shared_ptr<catalog::Catalog>& catalog, std::uint64_t writes,
                           std::string_view variant, std::string_view photo_id, std::string path) {
  // Written since the lookup began: what it read may be gone already.
  if (writes_of(*catalog) != writes) return;
  std::unique_lock lock(mutex_);
  // One count covers the whole map, so entries from another count cannot stay beside this one. At
  // 16384 entries the next keep also empties it first.
  if (!follows(catalog) || writes_ != writes || paths_.size() >= kMostKept) {
    paths_.clear();
    catalog_ = catalog;
    writes_ = writes;
  }
  paths_.insert_or_assign(entry_name(variant, photo_id), std::move(path));
}

}  // namespace lumivora::library
