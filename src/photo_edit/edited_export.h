#pragma once
// Writing an edited panorama to a file the user chose, and the pieces batch
// export shares: formats, the device limit, file names, the guard against
// overwriting the original and the cancel/publish control.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/native_state.h"

namespace lumivora::photo_edit {

// "jpeg" for exactly "jpeg" or "jpg", "png" for "png".
std::expected<std::string, std::string> parse_edit_export_format(std::string_view format);
std::expected<void, std::string> check_full_resolution_limit(std::uint32_t width, std::uint32_t height);
std::string full_resolution_limit_text(std::uint32_t edge);
std::string edited_export_file_name(std::string_view suggested, std::string_view format);
// Stem cleaning shared with batch export: "/", ":", "\" and controls become
// "-", 120 characters kept, blanks, dots and hyphens trimmed.
std::string clean_export_stem(std::string_view stem);

// Refuses a destination that is the original or the render source: the same
// path, or an existing file with the same device and inode (links and other
// spellings included). An existing destination that cannot be identified is
// refused too.
std::expected<void, std::string> ensure_export_not_original(const std::string& original,
                                                            const std::string& destination);

// Answers whether this call cancelled the export; refused once published.
std::expected<bool, std::string> cancel_edited_export(app_state::EditExportControl& control);

std::string folder_display_name(const std::string& folder);
std::string format_export_timestamp();

}  // namespace lumivora::photo_edit
