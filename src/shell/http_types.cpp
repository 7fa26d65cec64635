/*
 * Scans the list in order and compares lengths first; the result views the list's own string, not
 * a copy.
 */
#include "shell/http_types.h"

#include <strings.h>

namespace lumivora::shell {

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

}  // namespace lumivora::shell
