/*
 * Writes compact JSON into a string the caller owns, and turns doubles and text into their JSON
 * form. In Writer, a value, key or opening bracket goes through separate() first; a single flag
 * tells whether a comma is due, so no stack of open containers is kept. value() walks a tree
 * through those same methods, while append_number() and append_string() also work alone. Nothing
 * checks that begin and end calls pair or that key() comes before a member's value; the caller
 * keeps that order.
 */
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumivora::json {

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero,
// positive double: value = 0.d1d2d3... * 10^(exponent + 1).
struct Digits {
  char digits[32];
  int count = 0;
  int exponent = 0;  // of the first digit
};

// to_chars gives the shortest round-trip text in scientific form; the point is dropped and the
// exponent parsed, so 1.25e-07 gives digits 125 and exponent -7.
Digits shortest_digits(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  Digits d;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
  // from_chars refuses a leading plus, so it is stepped over; a minus is left for it to read.
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, d.exponent);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Digits 25 with exponent -3 take the first branch and give 0.0025; digits 12 with exponent 3 have
// four integer digits, filled up with zeros to 1200.0.
void append_plain(std::string& out, const Digits& d) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
    return;
  }
  const int integer_digits = d.exponent + 1;
  for (int i = 0; i < integer_digits; ++i) out += i < d.count ? d.digits[i] : '0';
  out += '.';
  if (d.count <= integer_digits) out += '0';
  else out.append(d.digits + integer_digits, static_cast<std::size_t>(d.count - integer_digits));
}

void append_exponent(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(d.exponent));
}

}  // namespace

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The sign goes first because the digit helpers take a positive value; signbit also catches
  // negative zero, written as -0.0.
  if (std::signbit(v)) out += '-';
  v = std::fabs(v);
  if (v == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(v);
  if (d.exponent >= -5 && d.exponent <= 15) append_plain(out, d);
  else append_exponent(out, d);
}

std::string number_text(double v) {
  std::string out;
  append_number(out, v);
  return out;
}

std::size_t string_run_end(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  // Sixteen bytes a step: a quote, a backslash, or a byte up to 0x1F (an
  // unsigned compare, so that UTF-8 bytes never match).
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  while (i + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // The smaller of a byte and 0x1F equals the byte only when the byte is at most 0x1F.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (i + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // XOR makes a matching byte zero, and subtracting one from a zero byte sets its high bit. A
    // borrow can falsely mark bytes above a match but not below it, so the lowest mark is exact.
    const std::uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const std::uint64_t mask =
        (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w)) & highs;
    // On a little-endian machine the lowest byte of the word is the first of the text; a match in
    // the third byte marks bit 23, and 23 / 8 is 2.
    if (mask) return i + static_cast<std::size_t>(__builtin_ctzll(mask) / 8);
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  append_string_chars(out, text);
  out += '"';
}

void append_string_chars(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending unescaped run
  // A plain run is copied whole when an escape ends it, the last one after the loop. The search
  // resumes at i + 1, or it would stop at the same byte forever.
  for (std::size_t i = string_run_end(text, 0); i < text.size(); i = string_run_end(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// key() clears the flag so that its value follows the colon directly, and an end call sets it even
// for an empty container, since the parent now holds an item.
void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void Writer::uint(std::uint64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
}

void Writer::sint(std::int64_t v) {
  separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
}

void Writer::real(double v) {
  separate();
  append_number(out_, v);
}

void Writer::string(std::string_view v) {
  separate();
  append_string(out_, v);
}

void Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void Writer::key(std::string_view k) {
  separate();
  append_string(out_, k);
  out_ += ':';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::raw(std::string_view json) {
  separate();
  out_ += json;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(v.as_bool());
      return;
    case Kind::UInt:
      uint(v.as_uint());
      return;
    case Kind::Int:
      sint(v.as_int());
      return;
    case Kind::Float:
      real(v.as_double());
      return;
    case Kind::String:
      string(v.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (const Value& item : v.as_array()) value(item);
      end_array();
      return;
    case Kind::Object: {
      const Object& members = v.as_object();
      std::vector<std::size_t> order(members.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      bool ascending = true;
      for (std::size_t i = 1; i < members.size() && ascending; ++i) ascending = members[i - 1].key < members[i].key;
      // Ties (repeated keys, only in values built by hand) keep their order.
      if (!ascending)
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
          const int c = members[a].key.compare(members[b].key);
          // std::sort is not stable, so the index decides ties. Keys b, a, a give the order 1, 2,
          // 0: index 1 is skipped below and 2 is written.
          return c != 0 ? c < 0 : a < b;
        });
      begin_object();
      for (std::size_t i = 0; i < order.size(); ++i) {
        // A repeated key (possible only in values built by hand) is written once, last value.
        if (i + 1 < order.size() && members[order[i]].key == members[order[i + 1]].key) continue;
        key(members[order[i]].key);
        value(members[order[i]].value);
      }
      end_object();
      return;
    }
  }
}

std::string write_value(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace lumivora::json
