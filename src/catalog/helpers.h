#pragma once
// Small shared routines of the catalog: times, path checks, stored enumeration
// words, identifiers and content types.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "models/photo_records.h"
#include "models/transfer_settings.h"

namespace lumivora::catalog {

using models::ClassificationSource;
using models::MediaKind;
using models::PhotoKind;
using models::TransferStatus;

ClassificationSource parse_classification_source(std::string_view word);
TransferStatus parse_transfer_status(std::string_view word);
bool is_video_format(std::string_view format);
PhotoKind parse_photo_kind(std::string_view word);  // anything but the two words is standard
const char* classification_source_name(ClassificationSource source);
const char* transfer_status_name(TransferStatus status);
const char* photo_kind_name(PhotoKind kind);
bool is_active_transfer_status(TransferStatus status);

const char* content_type_for_format(std::string_view format);

// Stored integers read into unsigned fields.
std::uint32_t clamp_u32(std::int64_t v);
std::uint64_t non_negative(std::int64_t v);

// Milliseconds since the Unix epoch: 0 before 1970, capped at the signed maximum.
std::int64_t now_ms();
// RFC 3339 in UTC with a fraction only when non-zero; "1970-01-01T00:00:00Z"
// outside the years 0 to 9999.
std::string format_timestamp_ms(std::int64_t ms);
void append_timestamp_ms(std::string& out, std::int64_t ms);

// The canonical (realpath) form of an existing path, or the system's error text.
std::expected<std::string, std::string> canonical_path(const std::string& path);
// Succeeds with the canonical form of `path` when it lies strictly inside `folder`.
std::expected<std::string, std::string> ensure_path_inside_folder(const std::string& folder, const std::string& path);
// The canonical path of an existing regular file.
std::expected<std::string, std::string> resolve_existing_photo_path(const std::string& path);
// Paths are bytes on Linux; a path that is not UTF-8 has no text form.
std::expected<std::string, std::string> path_to_unicode_string(const std::string& path);
std::expected<std::string, std::string> normalize_upload_method(const std::optional<std::string>& method);

bool is_regular_file(const std::string& path);  // following links
bool is_regular_file_not_link(const std::string& path);
bool is_directory(const std::string& path);
std::string join_path(const std::string& folder, const std::string& name);
std::string parent_folder(const std::string& path);  // "" when there is none
std::string last_component(const std::string& path);

}  // namespace lumivora::catalog
