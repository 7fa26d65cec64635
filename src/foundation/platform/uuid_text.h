#pragma once
// UUIDs as the program makes and accepts them.
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::platform {

// True for the four accepted forms: 32 hex digits, hyphenated 8-4-4-4-12,
// the hyphenated form in braces, and "urn:uuid:" + the hyphenated form.
// Hex digits may be of either case.
bool is_uuid(std::string_view text);

// The lower-case hyphenated form of an accepted UUID; nullopt otherwise.
std::optional<std::string> canonical_uuid(std::string_view text);

// A new random (version 4) UUID, lower-case and hyphenated.
std::string new_uuid();

// The same without hyphens: 32 lower-case hex digits (temporary file names).
std::string compact_uuid();

}  // namespace lumivora::platform
