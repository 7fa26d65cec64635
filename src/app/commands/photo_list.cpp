// The photo grid's page and the clearing of the derivative cache.
#include "catalog/housekeeping.h"
#include "catalog/library_roots.h"
#include "catalog/photo_list.h"
#include "commands/photo_commands.h"
#include "library/library_scan.h"
#include "catalog/housekeeping.h"

namespace lumivora::commands {

Answer photo_list(const StatePtr& state, const models::PhotoListQuery* query) {
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  static const models::PhotoListQuery everything;
  return catalog::query_photos_json(**catalog, query ? *query : everything);
}

Answer cache_clear(const app_state::TaskHost& host, const StatePtr& state) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  std::expected<catalog::CacheStats, std::string> stats;
  {
    auto exclusive = state->cache_maintenance.write();
    if (!exclusive) return std::unexpected(exclusive.error());
    stats = catalog::clear_derivative_caches(**catalog);
  }
  if (!stats) return std::unexpected(stats.error());
  auto roots = catalog::list_library_root_access(**catalog);
  if (!roots) return std::unexpected(roots.error());
  for (const auto& root : *roots) library::spawn_root_scan(host, state, root.id);
  emit_event(host, "library:changed", json::Value::object());
  return json_answer(*stats);
}

}  // namespace lumivora::commands
