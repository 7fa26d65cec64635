/*
 * Parses JSON by recursive descent over a string view, with one shared position that moves forward
 * as text is accepted. Each parse function starts at the first character of its construct and
 * leaves the position just after it. An empty optional means failure and is passed straight up, so
 * one error anywhere rejects the whole text. Arrays and objects are held by shared_ptr, so copies
 * of a JsonValue share them, and the accessors return pointers into that storage.
 */
#include "photo_engine/json_reader.h"

#include <charconv>

namespace lumivora::photo_engine {

namespace {

// Bounds the recursion, and with it the stack used by hostile or broken nesting. The outermost
// value has depth 0, so values at depth 64 still parse and one at depth 65 fails.
constexpr int kMaxDepth = 64;

class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    auto value = parse_value(0);
    skip_space();
    // Anything but white space after the value is an error, so "1 2" is refused.
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // Moves on only when the literal matches. Near the end of the text substr gives a shorter view,
  // which simply compares unequal.
  bool consume(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) return false;
    pos_ += literal.size();
    return true;
  }

  std::optional<JsonValue> parse_value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    switch (text_[pos_]) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        auto s = parse_string();
        if (!s) return std::nullopt;
        return JsonValue{std::move(*s)};
      }
      case 't':
        if (consume("true")) return JsonValue{true};
        return std::nullopt;
      case 'f':
        if (consume("false")) return JsonValue{false};
        return std::nullopt;
      case 'n':
        if (consume("null")) return JsonValue{nullptr};
        return std::nullopt;
      default:
        // Any other character lands here, and one that starts no number fails for lack of digits.
        // This is how the "]" in "[1,]" is refused.
        return parse_number();
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars alone would also take
  // forms such as "01", "1." or "inf".
  std::optional<JsonValue> parse_number() {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const std::size_t int_start = pos_;
    const std::size_t int_digits = digits();
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (int_digits == 0 || (int_digits > 1 && text_[int_start] == '0')) return std::nullopt;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return std::nullopt;
    }
    double value = 0;
    // Converts the checked range again from its sign on; from_chars ignores the locale, so the
    // decimal point is always a dot.
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // A number beyond double range is refused, not turned into infinity.
    if (end != text_.data() + pos_ || error != std::errc()) return std::nullopt;
    return JsonValue{value};
  }

  // Writes a code point as one to four bytes of UTF-8. For example, 0x20AC takes the three-byte
  // branch and becomes E2 82 AC. The caller has already joined or refused surrogates.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
    // The end must be reached as well, since from_chars stops without an error at the first
    // character that is not a hex digit, as in "12G4".
    if (error != std::errc() || end != text_.data() + pos_ + 4) return std::nullopt;
    pos_ += 4;
    return value;
  }

  std::optional<std::string> parse_string() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // Control characters must be escaped. The cast matters where char is signed: bytes from 0x80
      // up would be negative and be refused here too.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          // A high surrogate needs a low one in a second escape right behind it. D83D and DE00
          // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate on its own is refused.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!consume("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return std::nullopt;
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::optional<JsonValue> parse_array(int depth) {
    ++pos_;
    auto array = std::make_shared<JsonArray>();
    skip_space();
    // The empty array is handled before the loop, because the loop demands a value after the
    // bracket and after each comma.
    if (consume("]")) return JsonValue{array};
    while (true) {
      auto item = parse_value(depth + 1);
      if (!item) return std::nullopt;
      array->push_back(std::move(*item));
      skip_space();
      if (consume("]")) return JsonValue{array};
      if (!consume(",")) return std::nullopt;
    }
  }

  std::optional<JsonValue> parse_object(int depth) {
    ++pos_;
    auto object = std::make_shared<JsonObject>();
    skip_space();
    if (consume("}")) return JsonValue{object};
    while (true) {
      skip_space();
      // parse_string skips its first character without looking at it, so the quote has to be
      // checked here.
      if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
      auto key = parse_string();
      if (!key) return std::nullopt;
      skip_space();
      if (!consume(":")) return std::nullopt;
      auto item = parse_value(depth + 1);
      if (!item) return std::nullopt;
      (*object)[std::move(*key)] = std::move(*item);
      skip_space();
      if (consume("}")) return JsonValue{object};
      if (!consume(",")) return std::nullopt;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Returns null for any other kind of value. The pointer is borrowed and lasts only while some
// JsonValue still shares the object.
const JsonObject* JsonValue::object() const {
  const auto* p = std::get_if<std::shared_ptr<JsonObject>>(&value);
  return p != nullptr ? p->get() : nullptr;
}

const JsonArray* JsonValue::array() const {
  const auto* p = std::get_if<std::shared_ptr<JsonArray>>(&value);
  return p != nullptr ? p->get() : nullptr;
}

const std::string* JsonValue::string() const { return std::get_if<std::string>(&value); }

std::optional<double> JsonValue::number() const {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

// A missing key and a value that is not an object both give null, so lookups need no type check
// first. A key whose value is JSON null gives a pointer to that value instead.
const JsonValue* JsonValue::member(std::string_view key) const {
  const JsonObject* o = object();
  if (o == nullptr) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

std::optional<JsonValue> parse_json(std::string_view text) { return JsonParser(text).document(); }

}  // namespace lumivora::photo_engine
