#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::json {

// RFC 3339 UTC text of an instant: "2024-05-01T08:30:00Z", with a fraction of
// a second only when it is not zero, without trailing zeros
// ("...:00.25Z"). Instants outside the years 0000..9999 give
// "1970-01-01T00:00:00Z".
std::string rfc3339_from_unix_ms(std::int64_t ms);
std::string rfc3339_from_unix(std::int64_t seconds, std::uint32_t nanoseconds);

// Milliseconds since the epoch of an RFC 3339 text ("Z" or a numeric offset,
// "T" or "t" or a space between date and time, any number of fraction
// digits; sub-millisecond digits are dropped). nullopt when malformed.
std::optional<std::int64_t> unix_ms_from_rfc3339(std::string_view text);

}  // namespace lumivora::json
