#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Character filters that make file names, lower-case hex digests and splitting
// a text at a separator.
namespace lumivora::model_helpers {

inline constexpr std::size_t kEditFileNameLimit = 120;
inline constexpr std::size_t kExportFileNameLimit = 120;
inline constexpr std::size_t kInstallerFileNameLimit = 160;

// Each filter reads `source` as UTF-8 characters, appends kept characters
// unchanged and replaced ones as a single '-', and stops after `limit`
// characters. A byte that does not start a valid UTF-8 character counts as one
// replaced character, so the output is always valid UTF-8.

// Exported edited photos and edit-asset labels: replaces / : \ and U+0000..U+001F.
void filter_edit_file_name(std::string_view source, std::string& out, std::size_t limit = kEditFileNameLimit);
// Proposed export and snapshot names: also replaces " * < > ? |.
void filter_export_file_name(std::string_view source, std::string& out, std::size_t limit = kExportFileNameLimit);
// Downloaded installers: keeps only ASCII letters, digits, '-', '.' and '_'.
void filter_installer_file_name(std::string_view source, std::string& out,
                                std::size_t limit = kInstallerFileNameLimit);

// Two lower-case hex digits per byte.
void hex_lower(std::span<const unsigned char> bytes, std::string& out);
std::string hex_lower(std::span<const unsigned char> bytes);

// The pieces between separators, empty ones included; slices of `text`.
std::vector<std::string_view> collect_split_parts(std::string_view text, char separator);

// Length in bytes of the valid UTF-8 character at the start of `text`, or 0
// when the bytes there do not form one.
std::size_t utf8_character_length(std::string_view text);

// True when every byte belongs to a valid UTF-8 character (no surrogates).
bool is_valid_utf8(std::string_view text);

}  // namespace lumivora::model_helpers
