/*
 * Maps transfer states to and from their JSON names, computes upload progress, overlays a settings
 * patch and builds the initial update status. Both name lookups search the json_variants table, so
 * a state must be listed there to convert.
 */
#include "models/transfer_settings.h"

#include <algorithm>

namespace lumivora::models {

std::string_view transfer_status_text(TransferStatus status) {
  for (const auto& variant : json_variants(status))
    if (variant.value == status) return variant.name;
  return {};
}

std::optional<TransferStatus> transfer_status_from_text(std::string_view text) {
  for (const auto& variant : json_variants(TransferStatus{}))
    if (variant.name == text) return variant.value;
  return std::nullopt;
}

double TransferRecord::progress_of(std::uint64_t sent, std::uint64_t total) {
  // Without this test, 0 of 0 would give NaN. 150 of 100 gives 1.5, cut to 1.0.
  if (total == 0) return 0.0;
  return std::min(1.0, static_cast<double>(sent) / static_cast<double>(total));
}

AppSettings AppSettingsPatch::applied_to(AppSettings settings) const {
  // Each test asks whether the member is present, so a present empty string or false is still
  // copied.
  if (theme) settings.theme = *theme;
  if (cache_limit_bytes) settings.cache_limit_bytes = *cache_limit_bytes;
  if (check_for_updates_automatically) settings.check_for_updates_automatically = *check_for_updates_automatically;
  if (skipped_version) settings.skipped_version = *skipped_version;
  return settings;
}

UpdateStatus UpdateStatus::initial(std::string current_version) {
  UpdateStatus status;
  status.current_version = std::move(current_version);
  return status;
}

}  // namespace lumivora::models
