/*
 * Turns paths into one comparable text form and tests containment on that form by comparing
 * strings, without looking at what the paths name.
 */
#include "platform/absolute_path.h"

#include <filesystem>
#include <system_error>

namespace lumivora::platform {

using models::fail;

Outcome<std::string> absolute_path(const std::string& path) {
  if (path.empty()) return fail("cannot make an empty path absolute");
  if (path.find('\0') != std::string::npos) return fail("paths cannot contain a null character");
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  auto normal = absolute.lexically_normal().string();
  // Normalising "/a/b/" keeps the final slash; dropping it gives a folder one spelling, while the
  // root "/" stays whole.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool path_is_within(const std::string& child, const std::string& folder) {
  if (folder.empty() || child.size() < folder.size()) return false;
  if (child.compare(0, folder.size(), folder) != 0) return false;
  if (child.size() == folder.size()) return true;
  // The prefix already matches, so the next character decides: "/a/bc" has 'c' after "/a/b" and is
  // outside. The root ends in '/' itself.
  return folder.back() == '/' || child[folder.size()] == '/';
}

}  // namespace lumivora::platform
