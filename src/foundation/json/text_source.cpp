/*
 * Reads JSON text through one cursor and builds generic trees from the same calls. A value call
 * first settles the colon owed by the last key; next() then consumes a scalar or only reports a
 * container, which the caller opens, walks and closes with the begin, next and end calls in that
 * order. These calls share the cursor, colon flag, first-element flag and nesting budget, so a
 * skipped step makes the next one misread the text. Decoded strings view either the text or one
 * reused buffer, so they must be used or copied before another string is decoded.
 */
#include "json/text_source.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "json/codec.h"
#include "json/writer.h"
#include "platform/large_buffer.h"

namespace lumivora::json {

namespace {

// Just the four whitespace bytes of JSON. std::isspace would also take vertical tab and form feed,
// and depends on the locale.
bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit, which read_escape() turns into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each continuation byte carries six bits under a 10 prefix. U+00E9 takes the second branch: 0xC0
// | 3 and 0x80 | 0x29 give C3 A9. The code point is not checked here, so surrogate pairs must be
// joined beforehand.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Takes eight bytes at a time while they are ASCII: the mask tests the top bit of each byte,
    // so byte order does not matter. memcpy avoids an unaligned read. A block with a high bit set
    // falls through to the path below, which takes one character before a block is tried again.
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if ((*p & 0xE0) == 0xC0) extra = 1, cp = *p & 0x1F;
    else if ((*p & 0xF0) == 0xE0) extra = 2, cp = *p & 0x0F;
    else if ((*p & 0xF8) == 0xF0) extra = 3, cp = *p & 0x07;
    else return false;
    // The lead byte and its continuation bytes must all fit, so p[k] below stays inside the text.
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by `extra`. It refuses overlong forms:
    // C0 80 decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// Decimal exponent estimate of the first significant digit of a number text
// that the float parser found out of range: positive means overflow.
bool overflows(std::string_view number) {
  long long exponent = 0;
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Capped at every step, so a very long exponent cannot overflow the sum.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const std::size_t point = std::min(number.find('.'), number.size());
  const std::size_t first = number.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // Power of ten of the first non-zero digit, before the exponent is added. 123.4 gives 3 - 0 - 1
  // = 2; 0.001 gives -(4 - 1) = -3, so 0.001e400 comes to 397 and counts as overflow.
  const long long position =
      first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
  return position + exponent > 0;
}

}  // namespace

// Does nothing below 4 MiB (4 << 20 bytes), so smaller lists cost no platform call.
void detail::advise_list_room(const void* data, std::size_t bytes) {
  constexpr std::size_t kWorthAdvising = std::size_t{4} << 20;
  if (bytes >= kWorthAdvising) platform::advise_huge_pages(const_cast<void*>(data), bytes);
}

std::unexpected<Failure> TextSource::error_at(std::string_view message, std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line = 1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  std::string out(message);
  out += " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
  return models::fail(std::move(out));
}

std::unexpected<Failure> TextSource::syntax_error(std::string_view message) const {
  // One past pos_, because the peeked byte is not consumed yet. At the end of the text there is no
  // such byte, and min keeps the index at the size.
  return error_at(message, std::min(pos_ + 1, text_.size()));
}

std::unexpected<Failure> TextSource::fail(std::string_view message) const { return error_at(message, pos_); }

std::unexpected<Failure> TextSource::record_fail(std::string_view message, char close) {
  skip_whitespace();
  // Consuming the bracket makes fail() blame it; any other byte stays unread.
  if (!at_end() && peek() == close) ++pos_;
  return fail(message);
}

void TextSource::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

// next_key() sets the flag and the first value call after it clears it, so the colon is demanded
// once per key and not before array elements. When next() has already peeked a container, the call
// from begin_array() or begin_object() finds the flag clear and does nothing.
Status TextSource::take_colon() {
  if (!colon_pending_) return {};
  colon_pending_ = false;
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing an object");
  if (peek() != ':') return syntax_error("expected `:`");
  ++pos_;
  return {};
}

// The caller has consumed the first letter. A mismatched byte is consumed before the test, so
// fail() points at it. What follows the word is left to the next call, which meets the x of
// "nullx".
Status TextSource::read_literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return fail("EOF while parsing a value");
    if (text_[pos_++] != expected) return fail("expected ident");
  }
  return {};
}

// Checks the grammar by hand, since from_chars alone would take forms such as 01 or "1.". An
// integer that fits 64 bits becomes UInt, or Int when negative; the rest become Float, so
// 18446744073709551616 (2^64) is a Float.
Status TextSource::read_number(Atom& out) {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) {
    ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
  }
  const char first = text_[pos_++];
  if (first == '0') {
    // The second digit is only peeked, hence syntax_error(); the fail() below blames a byte that
    // is already consumed.
    if (!at_end() && is_digit(peek())) return syntax_error("invalid number");
  } else if (is_digit(first)) {
    while (!at_end() && is_digit(peek())) ++pos_;
  } else {
    return fail("invalid number");
  }
  const std::size_t integer_end = pos_;
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    is_float = true;
    ++pos_;
    const std::size_t digits = pos_;
    while (!at_end() && is_digit(peek())) ++pos_;
    if (pos_ == digits) return syntax_error(at_end() ? "EOF while parsing a value" : "invalid number");
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return fail("invalid number");
    if (!is_digit(text_[pos_++])) return fail("invalid number");
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // The sign is left out because from_chars accepts no minus for an unsigned type.
    const char* begin = text_.data() + start + (negative ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, text_.data() + integer_end, magnitude);
    (void)end;
    if (ec == std::errc()) {
      if (!negative) {
        out.kind = Kind::UInt;
        out.uint = magnitude;
        return {};
      }
      // -0 is a float; other negatives are integers when they fit.
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        out.kind = Kind::Int;
        // Unsigned negation wraps instead of overflowing: 5 gives 2^64 - 5, which converts to -5,
        // and 2^63 gives the smallest int64_t.
        out.sint = static_cast<std::int64_t>(0 - magnitude);
        return {};
      }
    }
  }
  const std::string_view number = text_.substr(start, pos_ - start);
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // from_chars reports too large and too small with the same code and leaves `value` as it was.
  // 1e400 is an error, while 1e-400 becomes a zero that keeps its sign.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number)) return fail("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  out.kind = Kind::Float;
  out.real = value;
  return {};
}

Status TextSource::read_escape(bool decode) {
  if (at_end()) return fail("EOF while parsing a string");
  const char c = text_[pos_++];
  char simple = 0;
  switch (c) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  if (simple) {
    if (decode) scratch_ += simple;
    return {};
  }
  auto hex4 = [this]() -> Result<std::uint32_t> {
    // A cut-off escape first moves to the end of the text, so the error is placed at the last
    // byte.
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[pos_++]);
      if (h < 0) return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  auto first = LUMIVORA_TRY(hex4());
  // A skipped string needs only well-formed hex digits; surrogate pairing matters just for
  // building the code point.
  if (!decode) return {};
  std::uint32_t cp = first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail("EOF while parsing a string");
      if (text_[pos_++] != expected) return fail("unexpected end of hex escape");
    }
    auto second = LUMIVORA_TRY(hex4());
    if (second < 0xDC00 || second > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return {};
}

// Copies nothing until an escape is met, so a plain string is a slice of the text. After that
// scratch_ gathers each plain segment and each decoded character, and `segment` marks where the
// uncopied text begins. Without `decode` scratch_ is left alone: the returned view is then of no
// use to the caller, but a string decoded earlier stays valid.
Result<std::string_view> TextSource::read_string(bool decode) {
  std::size_t segment = pos_;
  bool escaped = false;
  if (decode) scratch_.clear();
  for (;;) {
    // The branches below take the byte where the run ends as a quote, a backslash or else a
    // control character.
    pos_ = string_run_end(text_, pos_);
    if (at_end()) return fail("EOF while parsing a string");
    const char c = peek();
    if (c == '"') {
      std::string_view view;
      if (escaped) {
        if (decode) scratch_.append(text_.data() + segment, pos_ - segment);
        view = scratch_;
      } else {
        view = text_.substr(segment, pos_ - segment);
      }
      ++pos_;
      // Checked after the closing quote is consumed, so the error points at that quote and not at
      // the bad byte.
      if (decode && !valid_utf8(view)) return fail("invalid unicode code point");
      return view;
    }
    if (c == '\\') {
      if (decode) scratch_.append(text_.data() + segment, pos_ - segment);
      escaped = true;
      ++pos_;
      LUMIVORA_TRY(read_escape(decode));
      segment = pos_;
      continue;
    }
    ++pos_;
    return fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Status TextSource::next(Atom& out) {
  LUMIVORA_TRY(take_colon());
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing a value");
  // Clears what an earlier value left behind; the 'f' case sets no boolean of its own and relies
  // on this.
  out = Atom{};
  switch (peek()) {
    case 'n':
      ++pos_;
      out.kind = Kind::Null;
      return read_literal("ull");
    case 't':
      ++pos_;
      out.kind = Kind::Bool;
      out.boolean = true;
      return read_literal("rue");
    case 'f':
      ++pos_;
      out.kind = Kind::Bool;
      return read_literal("alse");
    case '"': {
      ++pos_;
      auto s = LUMIVORA_TRY(read_string(true));
      out.kind = Kind::String;
      out.text = s;
      return {};
    }
    case '[':
      out.kind = Kind::Array;
      return {};
    case '{':
      out.kind = Kind::Object;
      return {};
    default:
      if (peek() == '-' || is_digit(peek())) return read_number(out);
      return syntax_error("expected value");
  }
}

Result<bool> TextSource::take_null() {
  LUMIVORA_TRY(take_colon());
  skip_whitespace();
  // On false only the colon and whitespace are consumed, so next() can still read the value.
  if (at_end() || peek() != 'n') return false;
  ++pos_;
  LUMIVORA_TRY(read_literal("ull"));
  return true;
}

Status TextSource::enter() {
  // Starting from 128, 127 containers can be open at once and the 128th is refused. leave() gives
  // the unit back when a container closes.
  if (--budget_ == 0) return syntax_error("recursion limit exceeded");
  return {};
}

Status TextSource::begin_array() {
  LUMIVORA_TRY(take_colon());
  skip_whitespace();
  // Comes before the bracket is consumed, so a refusal points at it. The bracket itself is not
  // checked: the caller must already know that an array is next.
  LUMIVORA_TRY(enter());
  ++pos_;
  first_ = true;
  return {};
}

// After each true the caller must read one whole value, since the next call expects a comma or ']'
// at the cursor.
Result<bool> TextSource::next_element() {
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing a list");
  if (peek() == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (peek() != ',') return syntax_error("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing a value");
  if (peek() == ']') return syntax_error("trailing comma");
  return true;
}

// The first elements are looked at, never the whole list: a list of tens of
// megabytes would otherwise be read twice. A list that ends within the look
// is counted exactly; a longer one is reckoned from its elements' length so
// far over the text that remains, with an eighth more to spare (a short
// reckoning costs one move of the elements read, a long one only room never
// written).
std::size_t TextSource::size_hint(std::size_t element_size) {
  if (pos_ < counted_end_) return 0;  // inside a list already looked at: never look twice
  constexpr std::size_t kLookedElements = 16;
  constexpr std::size_t kLookedBytes = 64 * 1024;
  std::size_t depth = 0, commas = 0;
  bool any = false;
  // Bounds the reserve by the text, so a few bytes cannot ask for a huge block; the spare 256
  // bytes let short lists through. Three elements of 64 bytes in 5 bytes of text give min(3, 296 /
  // 64 = 4) = 3.
  const auto cap = [&](std::size_t elements, std::size_t text_bytes) {
    return std::min(elements, (8 * text_bytes + 256) / std::max<std::size_t>(element_size, 1));
  };
  for (std::size_t i = pos_; i < text_.size(); ++i) {
    switch (text_[i]) {
      case '"':
        any = true;
        // Passes over the whole string, so that brackets and commas inside it are not counted. A
        // backslash skips two bytes, so an escaped quote does not end the string.
        for (i = string_run_end(text_, i + 1); i < text_.size() && text_[i] != '"';
             i = string_run_end(text_, i + (text_[i] == '\\' ? 2 : 1))) {}
        break;
      case '[':
      case '{':
        ++depth;
        any = true;
        break;
      case ']':
      case '}':
        // The depth is zero before the decrement only at the bracket that closes this list. `any`
        // then tells [] with 0 elements from [x] with 1, as neither has a comma.
        if (depth-- == 0) {
          counted_end_ = i;
          return cap(any ? commas + 1 : 0, i - pos_);
        }
        break;
      case ',':
        if (depth > 0) break;
        ++commas;
        // Tested only at this list's own commas, so the look runs past 64 KiB when a single
        // element is longer than that.
        if (commas == kLookedElements || i - pos_ >= kLookedBytes) {
          counted_end_ = i;
          const std::size_t looked = i + 1 - pos_;
          const std::size_t remaining = text_.size() - pos_;
          // Sixteen elements in 32 looked bytes, with 3200 remaining, give 3200 * 16 / 32 * 1.125
          // = 1800. `remaining` runs to the end of the whole text, so whatever follows the list
          // raises the figure too.
          const std::size_t reckoned = static_cast<std::size_t>(
              static_cast<double>(remaining) * static_cast<double>(commas) / static_cast<double>(looked) * 1.125);
          return cap(std::max(reckoned, commas + 1), remaining);
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        any = true;
    }
  }
  return 0;  // unclosed: reading fails before the list ends
}

Status TextSource::end_array() {
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing a list");
  // A comma is met when the caller stops before the list does: after two elements, [1,2,] has a
  // trailing comma and [1,2,3] has trailing characters.
  if (peek() == ',') {
    ++pos_;
    skip_whitespace();
    if (!at_end() && peek() == ']') return syntax_error("trailing comma");
    return syntax_error("trailing characters");
  }
  if (peek() != ']') return syntax_error("trailing characters");
  ++pos_;
  leave();
  // An empty list leaves the flag set. Without this reset the enclosing list would go on without a
  // comma, as in [[] 1].
  first_ = false;
  return {};
}

Status TextSource::begin_object() {
  LUMIVORA_TRY(take_colon());
  skip_whitespace();
  LUMIVORA_TRY(enter());
  ++pos_;
  first_ = true;
  return {};
}

Result<std::optional<std::string_view>> TextSource::next_key() {
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing an object");
  if (peek() == '}') return std::optional<std::string_view>();
  if (first_) {
    first_ = false;
  } else {
    if (peek() != ',') return syntax_error("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return syntax_error("EOF while parsing a value");
    if (peek() == '}') return syntax_error("trailing comma");
  }
  if (peek() != '"') return syntax_error("key must be a string");
  ++pos_;
  auto key = LUMIVORA_TRY(read_string(true));
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

Status TextSource::end_object() {
  skip_whitespace();
  if (at_end()) return syntax_error("EOF while parsing an object");
  // Unlike end_array(), this does not look past the comma, so a further member gets the same
  // message.
  if (peek() == ',') return syntax_error("trailing comma");
  if (peek() != '}') return syntax_error("trailing characters");
  ++pos_;
  leave();
  first_ = false;
  return {};
}

// Iterative, so that no nesting depth can exhaust the stack; the open
// brackets are kept in a heap string.
Status TextSource::skip_value() {
  LUMIVORA_TRY(take_colon());
  std::string open;
  // Value and Key say what must come next; After goes by the innermost open bracket and ends when
  // none is open. [1,{}] runs as '[' pushed, 1, comma, {} passed whole, ']' popped, then return.
  enum class Step { Value, Key, After } step = Step::Value;
  for (;;) {
    skip_whitespace();
    if (step == Step::Value) {
      if (at_end()) return syntax_error("EOF while parsing a value");
      const char c = peek();
      if (c == '[' || c == '{') {
        ++pos_;
        skip_whitespace();
        if (at_end()) return syntax_error(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        // Empty containers are closed here, because the Value and Key steps accept no closing
        // bracket.
        if (peek() == (c == '[' ? ']' : '}')) {
          ++pos_;
          step = Step::After;
        } else {
          open += c;
          step = c == '[' ? Step::Value : Step::Key;
        }
        continue;
      }
      if (c == '"') {
        ++pos_;
        LUMIVORA_TRY(read_string(false));
      } else {
        Atom ignored;
        // Strings and containers were handled above, so next() spends no nesting budget here and
        // leaves scratch_ alone.
        LUMIVORA_TRY(next(ignored));
      }
      step = Step::After;
      continue;
    }
    if (step == Step::Key) {
      if (at_end()) return syntax_error("EOF while parsing an object");
      if (peek() != '"') return syntax_error("key must be a string");
      ++pos_;
      LUMIVORA_TRY(read_string(false));
      skip_whitespace();
      if (at_end()) return syntax_error("EOF while parsing an object");
      if (peek() != ':') return syntax_error("expected `:`");
      ++pos_;
      step = Step::Value;
      continue;
    }
    if (open.empty()) return {};
    const char top = open.back();
    const char close = top == '[' ? ']' : '}';
    if (at_end()) return syntax_error(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
    if (peek() == close) {
      ++pos_;
      open.pop_back();
      continue;
    }
    if (peek() != ',') return syntax_error(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return syntax_error("EOF while parsing a value");
    if (peek() == close) return syntax_error("trailing comma");
    step = top == '[' ? Step::Value : Step::Key;
  }
}

namespace {

// Keeps the first position of each key with the value of its last occurrence.
void keep_last_of_repeated(Object& members) {
  const std::size_t n = members.size();
  if (n < 2) return;
  // Small objects: a pairwise check costs less than sorting.
  if (n <= 32) {
    bool repeated = false;
    for (std::size_t i = 1; i < n && !repeated; ++i)
      for (std::size_t j = 0; j < i && !repeated; ++j) repeated = members[i].key == members[j].key;
    if (!repeated) return;
  }
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  // Stable, so equal keys stay in text order and each run in `order` starts with the first
  // occurrence and ends with the last. For a:1, b:2, a:3 the order is 0, 2, 1; member 0 takes the
  // value 3 and member 2 is dropped, leaving a:3, b:2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return members[a].key < members[b].key; });
  std::vector<bool> drop(n, false);
  bool repeated = false;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && members[order[j]].key == members[order[i]].key) ++j;
    if (j - i > 1) {
      members[order[i]].value = std::move(members[order[j - 1]].value);
      for (std::size_t k = i + 1; k < j; ++k) drop[order[k]] = true;
      repeated = true;
    }
    i = j;
  }
  // Objects above 32 members skip the pairwise check and may prove to have no repeats; nothing has
  // been moved then.
  if (!repeated) return;
  Object kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!drop[i]) kept.push_back(std::move(members[i]));
  members = std::move(kept);
}

}  // namespace

// Recursion depth is bounded by the budget that begin_array() and begin_object() draw on. On
// success both stacks are back at their size on entry, which the enclosing level's `base` depends
// on.
Status TextSource::read_value_inner(Value& out, bool dedupe_keys) {
  Atom a;
  LUMIVORA_TRY(next(a));
  switch (a.kind) {
    case Kind::Null:
      out = Value();
      return {};
    case Kind::Bool:
      out = Value(a.boolean);
      return {};
    case Kind::UInt:
      out = Value(a.uint);
      return {};
    case Kind::Int:
      out = Value(static_cast<long long>(a.sint));
      return {};
    case Kind::Float:
      out = Value(a.real);
      return {};
    case Kind::String:
      out = Value(std::string(a.text));
      return {};
    case Kind::Array: {
      // Elements gather on a stack shared by all levels, so that each array
      // is allocated once at its final size.
      LUMIVORA_TRY(begin_array());
      // Entries below `base` belong to enclosing arrays still being read. For [1,[2,3]] the inner
      // call has base 1, pushes 2 and 3, moves them out and cuts the stack back to 1.
      const std::size_t base = element_stack_.size();
      for (;;) {
        auto more = LUMIVORA_TRY(next_element());
        if (!more) break;
        // A local and not a slot of the stack, because nested reads can grow the stack and move
        // its storage.
        Value item;
        LUMIVORA_TRY(read_value_inner(item, dedupe_keys));
        element_stack_.push_back(std::move(item));
      }
      LUMIVORA_TRY(end_array());
      Array items(std::make_move_iterator(element_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                  std::make_move_iterator(element_stack_.end()));
      element_stack_.resize(base);
      out = Value(std::move(items));
      return {};
    }
    case Kind::Object: {
      LUMIVORA_TRY(begin_object());
      const std::size_t base = member_stack_.size();
      for (;;) {
        auto key = LUMIVORA_TRY(next_key());
        if (!key) break;
        // The key is copied before its value is read, since a string value would overwrite an
        // escaped key in scratch_.
        Member member{std::string(*key), Value()};
        LUMIVORA_TRY(read_value_inner(member.value, dedupe_keys));
        member_stack_.push_back(std::move(member));
      }
      LUMIVORA_TRY(end_object());
      Object members(std::make_move_iterator(member_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(member_stack_.end()));
      member_stack_.resize(base);
      if (dedupe_keys) keep_last_of_repeated(members);
      out = Value(std::move(members));
      return {};
    }
  }
  return {};
}

Status TextSource::read_value(Value& out, bool dedupe_keys) { return read_value_inner(out, dedupe_keys); }

Status TextSource::finish() {
  skip_whitespace();
  if (!at_end()) return syntax_error("trailing characters");
  return {};
}

Result<Value> parse_json(std::string_view text) {
  TextSource source(text);
  Value out;
  LUMIVORA_TRY(source.read_value(out));
  // Without this, text such as {} x would pass as {}.
  LUMIVORA_TRY(source.finish());
  return out;
}

}  // namespace lumivora::json
