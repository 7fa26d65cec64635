// The photo grid's page and the clearing of the derivative cache.
#include "catalog/housekeeping.h"
#include "catalog/library_roots.h"
#include "catalog/photo_list.h"
#include "commands/photo_commands.h"
#include "library/library_scan.h"
#include "catalog/housekeeping.h"
#include "platform/try.h"

namespace lumivora::commands {

Answer<catalog::PhotoListPage> photo_list(const StatePtr& state, const models::PhotoListQuery* query) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  // Stands in for a null query. Being static, it is built once, on the first call, and shared by
  // later ones.
  static const models::PhotoListQuery everything;
  auto page = LUMIVORA_TRY(catalog::query_photos_json(*catalog, query ? *query : everything));
  return json::Written<catalog::PhotoListPage>(std::move(page));
}

Answer<catalog::CacheStats> cache_clear(const app_state::TaskHost& host, const StatePtr& state) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  Outcome<catalog::CacheStats> stats;
  {
    // Waits for the readers that are making or copying cache files. The block ends before the
    // scans start, so they do not meet this lock.
    auto exclusive = LUMIVORA_TRY(state->cache_maintenance.write());
    stats = catalog::clear_derivative_caches(*catalog);
  }
  if (!stats) return std::unexpected(std::move(stats).error());
  auto roots = LUMIVORA_TRY(catalog::list_library_root_access(*catalog));
  // Scans each root again now that its derivatives are cleared; a failed clear has already
  // returned above and starts none.
  for (const auto& root : roots) library::spawn_root_scan(host, state, root.id);
  // The empty object names no single root, as the clear concerns them all.
  emit_event(host, "library:changed", json::Value::object());
  return json_answer(*stats);
}

}  // namespace lumivora::commands
