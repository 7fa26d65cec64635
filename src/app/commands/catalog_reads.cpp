/*
 * Answers the cache statistics, the settings and the transfer list along one path: take the
 * catalog handle from the state, ask the catalog, write the result as JSON. A failure in either of
 * the first two steps becomes the answer.
 */
#include "commands/catalog_reads.h"

#include "catalog/housekeeping.h"
#include "catalog/settings_store.h"
#include "catalog/transfers.h"
#include "catalog/housekeeping.h"
#include "platform/try.h"

namespace lumivora::commands {

Answer<catalog::CacheStats> cache_stats(const StatePtr& state) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto stats = LUMIVORA_TRY(catalog::compute_cache_stats(*catalog));
  return json_answer(stats);
}

Answer<models::AppSettings> settings_get(const StatePtr& state) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto settings = LUMIVORA_TRY(catalog::load_app_settings(*catalog));
  return json_answer(settings);
}

Answer<std::vector<models::TransferRecord>> transfer_list(const StatePtr& state) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto stored = LUMIVORA_TRY(catalog::list_transfers(*catalog));
  // The page gets each transfer's record form, not the stored one; no transfers gives an empty
  // list, not a failure.
  std::vector<models::TransferRecord> records;
  records.reserve(stored.size());
  for (const auto& transfer : stored) records.push_back(transfer.record());
  return json_answer(records);
}

}  // namespace lumivora::commands
