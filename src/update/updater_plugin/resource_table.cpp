/*
 * Stores and looks up resources by page label and id, holding one mutex for the whole of either
 * call. The id counter is shared by the pages.
 */
#include "updater_plugin/resource_table.h"

namespace lumivora::updater_plugin {

std::uint32_t ResourceTable::add(std::string_view page, Resource resource) {
  std::lock_guard hold(mutex_);
  auto found = pages_.find(page);
  if (found == pages_.end()) found = pages_.emplace(std::string(page), std::map<std::uint32_t, Resource>{}).first;
  // Ids are not reused, so a stale id cannot name a newer resource.
  const std::uint32_t id = next_++;
  found->second.emplace(id, std::move(resource));
  return id;
}

std::optional<Resource> ResourceTable::find(std::string_view page, std::uint32_t id) const {
  std::lock_guard hold(mutex_);
  const auto table = pages_.find(page);
  if (table == pages_.end()) return std::nullopt;
  const auto found = table->second.find(id);
  if (found == table->second.end()) return std::nullopt;
  // Hands out a copy, so its shared_ptr keeps the object alive after the lock is released.
  return found->second;
}

}  // namespace lumivora::updater_plugin
