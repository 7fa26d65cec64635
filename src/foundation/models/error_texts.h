#pragma once
// Message texts shared across subsystems, and small number and identifier
// texts.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace lumivora::models {

// A failure of the credential store (secure storage), as the store reports it.
struct CredentialStoreError {
  enum class Kind : std::uint8_t {
    platform_failure,   // detail: the platform's error text
    no_storage_access,  // detail: the platform's error text
    no_entry,
    bad_encoding,
    too_long,   // attribute, limit
    invalid,    // attribute, detail: the reason
    ambiguous,  // count, detail: the list of matching credentials
  };
  Kind kind = Kind::platform_failure;
  std::string detail;
  std::string attribute;
  std::uint32_t limit = 0;
  std::size_t count = 0;
};

std::string credential_store_error_text(const CredentialStoreError& error);

// "poisoned lock: another task failed inside"
std::string lock_error_text();
// "Tour from video reads recordings from the Insta360 X3, X4, X4 Air, X5 and X6."
std::string format_tour_error();
// "This file keeps no preview"
std::string video_preview_error_text();

// Decimal digits, no sign, no leading zeros ("0" for zero).
std::string unsigned_to_text(std::uint64_t value);
// 36 characters, lower-case hexadecimal in groups 8-4-4-4-12.
std::string uuid_to_text(const std::array<std::uint8_t, 16>& bytes);

enum class ParseUnsignedError : std::uint8_t { empty, invalid_digit, too_large };
// Digits with an optional leading "+", leading zeros allowed; nothing else.
std::expected<std::uint64_t, ParseUnsignedError> parse_unsigned_decimal(std::string_view text);

}  // namespace lumivora::models
