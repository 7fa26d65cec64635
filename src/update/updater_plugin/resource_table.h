#pragma once
// The plugin's resources by calling page: each page (window label) has its
// own ids, so an id names nothing in another page's table.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater_plugin/release_check.h"

namespace lumivora::updater_plugin {

// The complete, verified installer bytes of one download.
struct DownloadedBytes {
  std::string bytes;
};

using Resource = std::variant<std::shared_ptr<const Update>, std::shared_ptr<const DownloadedBytes>>;

class ResourceTable {
 public:
  // A fresh id in `page`'s table.
  std::uint32_t add(std::string_view page, Resource resource);
  std::optional<Resource> find(std::string_view page, std::uint32_t id) const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::string, std::map<std::uint32_t, Resource>, std::less<>> pages_;
};

}  // namespace lumivora::updater_plugin
