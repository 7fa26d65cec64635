/*
 * Reads the clock as epoch milliseconds and turns such values into UTC text. write_timestamp_ms
 * does the formatting into a caller's buffer; append_timestamp_ms lends it a stack buffer, and
 * format_timestamp_ms wraps that in a new string. Dates come from integer arithmetic alone, with
 * no time zone or locale involved.
 */
#include "catalog/timestamps.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace lumivora::catalog {

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that the leap day falls at the end of a counted year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year counted from March, so they belong to the next calendar
  // year: day 0 gives y 1969, mp 10, then 1970-01-01.
  if (m <= 2) ++y;
}

}  // namespace

char* write_timestamp_ms(char* at, std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Division truncates toward zero, so negatives are floored by hand: -1 ms becomes second -1 with
  // 999 ms, written as 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  constexpr std::int64_t kFirstSecondOfYear0 = -62167219200;
  constexpr std::int64_t kLastSecondOfYear9999 = 253402300799;
  if (secs < kFirstSecondOfYear0 || secs > kLastSecondOfYear9999) {
    constexpr std::string_view kEpoch = "1970-01-01T00:00:00Z";
    return std::copy(kEpoch.begin(), kEpoch.end(), at);
  }
  std::int64_t days = secs / 86400, sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // Written digit by digit: the photo list writes two per row.
  auto digits = [&](int from, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) at[from + i] = static_cast<char>('0' + value % 10);
  };
  at[4] = at[7] = '-';
  at[10] = 'T';
  at[13] = at[16] = ':';
  digits(0, static_cast<unsigned>(year), 4);
  digits(5, month, 2);
  digits(8, day, 2);
  digits(11, static_cast<unsigned>(sod / 3600), 2);
  digits(14, static_cast<unsigned>(sod / 60 % 60), 2);
  digits(17, static_cast<unsigned>(sod % 60), 2);
  std::size_t length = 19;
  // Trailing zeros are dropped, so 120 ms becomes ".12". A non-zero remainder has a non-zero
  // digit, which stops the trimming before the point.
  if (rem != 0) {
    at[19] = '.';
    digits(20, static_cast<unsigned>(rem), 3);
    length = 23;
    while (at[length - 1] == '0') --length;
  }
  at[length] = 'Z';
  return at + length + 1;
}

void append_timestamp_ms(std::string& out, std::int64_t ms) {
  char text[kTimestampMaxBytes];
  out.append(text, write_timestamp_ms(text, ms));
}

std::string format_timestamp_ms(std::int64_t ms) {
  std::string out;
  append_timestamp_ms(out, ms);
  return out;
}

}  // namespace lumivora::catalog
