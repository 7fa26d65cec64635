#pragma once
// The derivative-cache files an edit session writes: their names, their
// removal, and the one writer of operation-list keys.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "models/failure.h"
#include "models/spatial_operations.h"

namespace lumivora::photo_edit {

struct PhotoEditSession;

// "edit-session-<session>-wic-direct2d-auto-v1-<kind>-<generation>.<extension>"
std::string edit_session_file_name(std::string_view session_id, std::string_view kind, std::string_view generation,
                                   std::string_view extension);
// Deletes one file of the derivative cache folder; a key holding "/" or "\"
// is left alone, and every failure is ignored.
void remove_cached_file(const catalog::Catalog& catalog, const std::string& key);
void remove_cached_files(const catalog::Catalog& catalog, const std::vector<std::string>& keys);
// Deletes every cache file the session refers to and its staged assets.
void discard_session_files(const catalog::Catalog& catalog, const PhotoEditSession& session);
// Compact JSON of the list: the text previews and spatial bases compare.
Outcome<std::string> serialize_spatial_operations(const std::vector<models::PhotoSpatialOperation>& operations);
// A file name made from a key holds no separator.
bool is_plain_key(std::string_view key);
// "." + name + "." + 32 hex digits + suffix, beside `target`.
std::string hidden_sibling(const std::string& target, std::string_view suffix);
bool is_regular_file(const std::string& path);
bool is_valid_utf8(std::string_view text);
void remove_quietly(const std::string& path);

}  // namespace lumivora::photo_edit
