/*
 * Gives the JSON name of a batch status and derives a job's counts and mean progress from its
 * items.
 */
#include "models/export_records.h"

#include <algorithm>

namespace lumivora::models {

std::string batch_export_status_text(PhotoBatchExportStatus status) {
  for (const auto& variant : json_variants(status))
    if (variant.value == status) return std::string(variant.name);
  // Reached only by a value missing from the table.
  return {};
}

bool batch_export_is_active(PhotoBatchExportStatus status) {
  return status == PhotoBatchExportStatus::queued || status == PhotoBatchExportStatus::running;
}

void PhotoBatchExportJob::recount() {
  total = static_cast<std::uint32_t>(items.size());
  completed = failed = cancelled = 0;
  double sum = 0;
  for (const auto& item : items) {
    // A comparison adds 1 or 0.
    completed += item.status == PhotoBatchExportItemStatus::completed;
    failed += item.status == PhotoBatchExportItemStatus::failed;
    cancelled += item.status == PhotoBatchExportItemStatus::cancelled;
    // A NaN progress counts as nothing done.
    sum += item.progress >= 0 ? std::min(item.progress, 1.0) : 0.0;
  }
  // Progress values 1, 0.5 and 3 give (1 + 0.5 + 1) / 3, about 0.83.
  overall_progress = items.empty() ? 0.0 : sum / static_cast<double>(items.size());
}

}  // namespace lumivora::models
