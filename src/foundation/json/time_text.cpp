/*
 * Converts between Unix times and RFC 3339 text. Both directions go through a day number counted
 * from 1970-01-01 and the seconds within that day, using two calendar functions that undo each
 * other. Formatting writes UTC and falls back to the epoch text for input out of range. Parsing
 * walks a cursor over the text once and gives nullopt for malformed or trailing text.
 */
#include "json/time_text.h"

#include <cstdio>

namespace lumivora::json {

namespace {

constexpr std::int64_t seconds_per_day = 86400;
// 0000-01-01 and 9999-12-31 as days since 1970-01-01.
constexpr std::int64_t first_day = -719528;
constexpr std::int64_t last_day = 2932896;

// Proleptic Gregorian calendar date of a day number (days since 1970-01-01).
void civil_from_days(std::int64_t z, int& year, unsigned& month, unsigned& day) {
  // Moves day zero to 0000-03-01, so that a leap day comes last in the counted year. Day 0 becomes
  // 719468: era 4, year 369 of it, day 306 and month index 10, hence 1970-01-01.
  z += 719468;
  // Floor division: January and February of year 0000 give a negative z, which plain division
  // would round toward zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp: 0,
  // 31, 61 and so on.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  // January and February belong to the previous counted year. 2000-03-01 opens era 5, so it gives
  // 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

std::string rfc3339_from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::int64_t days = seconds / seconds_per_day;
  std::int64_t rest = seconds % seconds_per_day;
  // Division rounds toward zero, so times before 1970 borrow a day: -1 becomes day -1 with rest
  // 86399, or 23:59:59.
  if (rest < 0) {
    rest += seconds_per_day;
    --days;
  }
  if (days < first_day || days > last_day || nanoseconds >= 1'000'000'000u) return "1970-01-01T00:00:00Z";
  int year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year, month, day,
                        static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", nanoseconds);
    // The loop stops by itself, as a non-zero fraction has a non-zero digit: 500000000 prints as
    // .5.
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

std::string rfc3339_from_unix_ms(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return rfc3339_from_unix(seconds, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

namespace {

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // A failure can leave `i` moved, so callers give up on the whole text.
  bool digits(int count, int& out) {
    if (i + static_cast<std::size_t>(count) > s.size()) return false;
    out = 0;
    for (int k = 0; k < count; ++k) {
      const char c = s[i++];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
};

}  // namespace

std::optional<std::int64_t> unix_ms_from_rfc3339(std::string_view text) {
  Cursor c{text};
  int year, month, day, hour, minute, second;
  if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
    return std::nullopt;
  if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
  if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') || !c.digits(2, second))
    return std::nullopt;
  // The month is checked first because days_in_month() indexes its table with it.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  std::int64_t ms = 0;
  if (c.take('.')) {
    int count = 0;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      // Digits past the third are dropped, not rounded: .1239 gives 123, and .5 is padded to 500
      // below.
      if (count < 3) ms = ms * 10 + (text[c.i] - '0');
      ++count;
      ++c.i;
    }
    if (count == 0) return std::nullopt;
    for (int k = count; k < 3; ++k) ms *= 10;
  }
  std::int64_t offset = 0;
  if (c.take('Z') || c.take('z')) {
  } else {
    // Noted before take() consumes the sign. The offset is subtracted below, so 12:00+02:00 is
    // 10:00Z.
    const bool minus = c.i < text.size() && text[c.i] == '-';
    if (!(c.take('+') || c.take('-'))) return std::nullopt;
    int oh, om;
    if (!c.digits(2, oh) || !c.take(':') || !c.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 60 + om) * 60;
    if (minus) offset = -offset;
  }
  if (c.i != text.size()) return std::nullopt;
  // A leap second counts as the last second of its minute.
  if (second == 60) second = 59;
  const std::int64_t seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * seconds_per_day + hour * 3600 +
      minute * 60 + second - offset;
  return seconds * 1000 + ms;
}

}  // namespace lumivora::json
