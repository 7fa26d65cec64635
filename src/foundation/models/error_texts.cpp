/*
 * Builds readable texts for failures and converts numbers and 16-byte identifiers to text, with
 * one parser for the way back from decimal. The functions share no state and call only the
 * standard library.
 */
#include "models/error_texts.h"

#include <charconv>

namespace lumivora::models {

std::string credential_store_error_text(const CredentialStoreError& e) {
  using K = CredentialStoreError::Kind;
  switch (e.kind) {
    case K::platform_failure:
      return "Platform secure storage failure: " + e.detail;
    case K::no_storage_access:
      return "Couldn't access platform secure storage: " + e.detail;
    case K::no_entry:
      return "No matching entry found in secure storage";
    case K::bad_encoding:
      return "Data is not UTF-8 encoded";
    case K::too_long:
      return "Attribute '" + e.attribute + "' is longer than platform limit of " + std::to_string(e.limit) + " chars";
    case K::invalid:
      return "Attribute " + e.attribute + " is invalid: " + e.detail;
    case K::ambiguous:
      return "Entry is matched by " + std::to_string(e.count) + " credentials: " + e.detail;
  }
  // Each named kind has returned by now; this serves a value outside the enumeration, such as one
  // made by a cast.
  return "Platform secure storage failure: " + e.detail;
}

std::string lock_error_text() { return "poisoned lock: another task failed inside"; }

std::string format_tour_error() {
  constexpr std::string_view cameras = "the Insta360 X3, X4, X4 Air, X5 and X6";
  return "Tour from video reads recordings from " + std::string(cameras) + ".";
}

std::string video_preview_error_text() { return "This file keeps no preview"; }

std::string unsigned_to_text(std::uint64_t value) { return std::to_string(value); }

std::string uuid_to_text(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes go in before bytes 4, 6, 8 and 10, since two digits are written per byte.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

std::expected<std::uint64_t, ParseUnsignedError> parse_unsigned_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseUnsignedError::empty);
  if (text.front() == '+') text.remove_prefix(1);
  // A lone "+" is an invalid digit, while text with nothing in it is reported as empty.
  if (text.empty()) return std::unexpected(ParseUnsignedError::invalid_digit);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseUnsignedError::invalid_digit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With value
    // 1844674407370955161 the limit for digit 5 is that same number, so it passes; for digit 6 it
    // is one less, so it fails.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(ParseUnsignedError::too_large);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace lumivora::models
