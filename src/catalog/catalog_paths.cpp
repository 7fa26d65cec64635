/*
 * Resolves, checks and takes apart the paths used by the catalog. The containment check compares
 * canonical forms, so links and ".." are resolved before it decides. Resolvers return an error
 * text on failure, whereas the file-type tests simply answer false. Joining and splitting work on
 * the text alone and never look at the disk.
 */
#include "catalog/catalog_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/absolute_path.h"
#include "platform/text_encoding.h"
#include "models/failure.h"

namespace lumivora::catalog {

using models::fail;

Outcome<std::string> canonical_path(const std::string& path) {
  if (path.empty()) return fail(std::strerror(ENOENT));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(std::strerror(errno));
  std::string out(resolved);
  // Given a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::free(resolved);
  return out;
}

Outcome<std::string> ensure_path_inside_folder(const std::string& folder, const std::string& path) {
  auto root = canonical_path(folder);
  if (!root) return fail("The authorized library folder is unavailable");
  auto target = canonical_path(path);
  if (!target) return fail("The requested photo is unavailable");
  // With the folder /a/photos, /a/photos/x.jpg passes, but /a/photos itself is refused, and so is
  // a link inside it that leads to /b/x.jpg.
  if (*target == *root || !platform::path_is_within(*target, *root))
    return fail("The requested path is outside the authorized library folder");
  return *target;
}

Outcome<std::string> resolve_existing_photo_path(const std::string& path) {
  auto resolved = canonical_path(path);
  if (!resolved) return resolved;
  if (!is_regular_file(*resolved)) return fail("The selected photo is unavailable");
  return resolved;
}

Outcome<std::string> path_to_unicode_string(const std::string& path) {
  if (!platform::is_valid_utf8(path)) return fail("The selected path is not valid Unicode");
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat examines the link itself, so a link to a photo gives false here and true in
// is_regular_file.
bool is_regular_file_not_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // An absolute name replaces the folder: "/a" and "/b" give "/b", while "/a/" and "b" give
  // "/a/b".
  if (!name.empty() && name.front() == '/') return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // For "/x.jpg" the cut would leave an empty string, which callers read as no parent.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  // Trailing slashes are dropped first, so "/a/b//" gives "b"; "/" gives "".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last == "/" ? "" : last;
}

}  // namespace lumivora::catalog
