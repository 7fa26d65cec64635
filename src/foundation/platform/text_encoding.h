#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text checked, repaired and filtered as UTF-8, Unicode white space, splitting
// at a separator, and bytes written as lower-case hex or Base64.
namespace lumivora::platform {

inline constexpr std::size_t kEditFileNameLimit = 120;

// The filter reads `source` as UTF-8 characters, appends kept characters
// unchanged and replaced ones as a single '-', and stops after `limit`
// characters. A byte that does not start a valid UTF-8 character counts as one
// replaced character, so the output is always valid UTF-8.

// Exported edited photos and edit-asset labels: replaces / : \ and U+0000..U+001F.
void filter_edit_file_name(std::string_view source, std::string& out, std::size_t limit = kEditFileNameLimit);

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
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// Characters of the text, each byte outside a valid character counting as one.
std::size_t utf8_length(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal ill-formed
// prefix, as the Unicode standard recommends).
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// The same for bytes held as text, such as a file path.
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// The bytes as text when valid UTF-8, trimmed; nullopt when invalid or empty after trimming.
std::optional<std::string> trimmed_text(std::span<const std::uint8_t> bytes);

// Only A-Z lowered.
std::string ascii_lower(std::string_view text);

// Standard Base64 (RFC 4648 alphabet) with padding.
std::string base64_standard(std::span<const std::uint8_t> bytes);

}  // namespace lumivora::platform
