#include "commands/catalog_reads.h"

#include "catalog/housekeeping.h"
#include "catalog/settings_store.h"
#include "catalog/transfers.h"
#include "catalog/housekeeping.h"

namespace lumivora::commands {

Answer cache_stats(const StatePtr& state) {
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto stats = catalog::compute_cache_stats(**catalog);
  if (!stats) return std::unexpected(stats.error());
  return json_answer(*stats);
}

Answer settings_get(const StatePtr& state) {
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto settings = catalog::load_app_settings(**catalog);
  if (!settings) return std::unexpected(settings.error());
  return json_answer(*settings);
}

Answer transfer_list(const StatePtr& state) {
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto stored = catalog::list_transfers(**catalog);
  if (!stored) return std::unexpected(stored.error());
  std::vector<models::TransferRecord> records;
  records.reserve(stored->size());
  for (const auto& transfer : *stored) records.push_back(transfer.record());
  return json_answer(records);
}

}  // namespace lumivora::commands
