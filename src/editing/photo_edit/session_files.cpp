/*
 * Names, checks and deletes the files an edit session keeps in the derivative cache, and holds
 * small path and text helpers for code that writes them. Deletion goes from a session's collected
 * keys through the plain-key check to unlink, whose result is ignored, so a file that is already
 * gone does no harm.
 */
#include "models/failure.h"
#include "platform/uuid_text.h"
#include "photo_edit/session_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "catalog/edit_state.h"
#include "json/json.h"
#include "library/derivative_cache.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"

namespace lumivora::photo_edit {

std::string edit_session_file_name(std::string_view session_id, std::string_view kind, std::string_view generation,
                                   std::string_view extension) {
  std::string name = "edit-session-";
  name.append(session_id).append("-").append(kNativeEngine).append("-").append(kind).append("-");
  name.append(generation).append(".").append(extension);
  return name;
}

// Keys are appended to the cache folder's path, so a separator, "." or ".." could name something
// other than a file directly in it. An empty key would name the folder itself.
bool is_plain_key(std::string_view key) {
  return !key.empty() && key.find('/') == std::string_view::npos && key.find('\\') == std::string_view::npos &&
         key != "." && key != "..";
}

void remove_cached_file(const catalog::Catalog& catalog, const std::string& key) {
  if (!is_plain_key(key)) return;
  ::unlink((catalog.cache_dir + "/" + key).c_str());
}

void remove_cached_files(const catalog::Catalog& catalog, const std::vector<std::string>& keys) {
  for (const auto& key : keys) remove_cached_file(catalog, key);
}

void discard_session_files(const catalog::Catalog& catalog, const PhotoEditSession& session) {
  remove_cached_files(catalog, session.cache_keys());
  (void)catalog::discard_session_edit_assets(catalog, session.id());
}

Outcome<std::string> serialize_spatial_operations(const std::vector<models::PhotoSpatialOperation>& operations) {
  std::string out;
  out.reserve(128);
  json::append_json(out, operations);
  return out;
}

// The fresh UUID keeps two writers of one target apart, and staying in the same folder lets the
// later rename remain on one file system. With suffix ".tmp", "/c/a.jpg" becomes "/c/.a.jpg.<32
// hex digits>.tmp".
std::string hidden_sibling(const std::string& target, std::string_view suffix) {
  const std::filesystem::path path(target);
  const std::string name = "." + path.filename().string() + "." + platform::compact_uuid() + std::string(suffix);
  return (path.parent_path() / name).string();
}

// Uses lstat, so a symbolic link counts as not regular even when it points to a regular file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes are
    // expected. A stray continuation byte such as 0x80 matches no case and gives 0.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length test comes before the inner loop, so a sequence cut off at the end is refused
    // without reading past the text.
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Gathered in a set because one file can be referred to twice: a published preview is both the
// current key and an entry by generation.
std::vector<std::string> PhotoEditSession::cache_keys() const {
  std::set<std::string> keys;
  if (preview_file_key) keys.insert(*preview_file_key);
  for (const auto& [generation, entry] : previews_by_generation) keys.insert(entry.cache_key);
  for (const auto& [operations, entry] : spatial_bases) keys.insert(entry.key);
  for (const auto& [section, key] : filmstrip_file_keys) keys.insert(key);
  return {keys.begin(), keys.end()};
}

}  // namespace lumivora::photo_edit
