#pragma once
// The catalog's times: milliseconds since the Unix epoch, written as RFC 3339.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumivora::catalog {

// Milliseconds since the Unix epoch: 0 before 1970, capped at the signed maximum.
std::int64_t now_ms();
// RFC 3339 in UTC with a fraction only when non-zero; "1970-01-01T00:00:00Z"
// outside the years 0 to 9999.
std::string format_timestamp_ms(std::int64_t ms);
void append_timestamp_ms(std::string& out, std::int64_t ms);
// The same text written at `at`, which has room for kTimestampMaxBytes; gives its end.
inline constexpr std::size_t kTimestampMaxBytes = 24;
char* write_timestamp_ms(char* at, std::int64_t ms);

}  // namespace lumivora::catalog
