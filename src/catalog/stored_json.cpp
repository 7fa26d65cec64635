/*
 * Parses JSON text into a tree of Node values by recursive descent, and offers typed lookups of
 * object members. The parser moves one position through the text, and value() picks the method for
 * each kind of value by its first character. Any error gives nullopt, which passes up through
 * every level, so no partly read tree comes out. The member functions build on Node::find and give
 * nullopt both for a missing key and for a value of the wrong type.
 */
#include "catalog/stored_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lumivora::catalog::stored_json {
namespace {

// An instance reads one text once: after a failure i_ stays where it was, since the whole parse is
// given up.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Node> document() {
    auto v = value(0);
    skip_space();
    // Text left after the value and its trailing white space makes the document invalid, so "1 2"
    // is refused.
    if (!v || i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  // Bounds the recursion, and with it the stack a stored text can use. The outermost value has
  // depth 0, so 127 nested arrays or objects are read and the 128th fails.
  static constexpr int kMaxDepth = 127;

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    skip_space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Near the end of the text substr gives a shorter piece, which simply does not match. What
  // follows the word is left to the caller: "nullx" fails because the x fits nothing.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<Node> value(int depth) {
    skip_space();
    if (i_ >= s_.size()) return std::nullopt;
    // A new Node holds null, so the 'n' case returns it unchanged.
    Node n;
    switch (s_[i_]) {
      case 'n': if (!literal("null")) return std::nullopt; return n;
      case 't': if (!literal("true")) return std::nullopt; n.data = true; return n;
      case 'f': if (!literal("false")) return std::nullopt; n.data = false; return n;
      case '"': {
        auto str = string();
        if (!str) return std::nullopt;
        n.data = std::move(*str);
        return n;
      }
      case '[': return depth >= kMaxDepth ? std::nullopt : array(depth + 1);
      case '{': return depth >= kMaxDepth ? std::nullopt : object(depth + 1);
      // Any other character goes to number(), which refuses it unless it starts a number.
      default: return number();
    }
  }

  // Starts with i_ on the opening bracket. After a comma a value must follow, so "[1,]" fails when
  // value() meets the closing bracket.
  std::optional<Node> array(int depth) {
    ++i_;
    Elements items;
    if (take(']')) return Node{std::move(items)};
    for (;;) {
      auto v = value(depth);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
      if (take(']')) return Node{std::move(items)};
      if (!take(',')) return std::nullopt;
    }
  }

  std::optional<Node> object(int depth) {
    ++i_;
    Members members;
    if (take('}')) return Node{std::move(members)};
    for (;;) {
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      for (const auto& m : members)
        if (m.first == *key) return std::nullopt;
      auto v = value(depth);
      if (!v) return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*v));
      if (take('}')) return Node{std::move(members)};
      if (!take(',')) return std::nullopt;
    }
  }

  // Lead bits give the length, and each following byte carries six bits. U+00E9 becomes 0xC3 (0xC0
  // | 3) and 0xA9 (0x80 | 0x29). Surrogates do not arrive here, because string() combines or
  // refuses them.
  static void append_utf8(std::string& out, char32_t cp) {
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

  std::optional<char32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    // from_chars stops at the first character that is no hex digit, so the end pointer shows
    // whether all four were used.
    if (ec != std::errc() || p != s_.data() + i_ + 4) return std::nullopt;
    i_ += 4;
    return static_cast<char32_t>(v);
  }

  std::optional<std::string> string() {
    ++i_;
    std::string out;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          // A high surrogate must be followed at once by an escaped low one. D83D and DE00 give
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return std::nullopt;
          }
          append_utf8(out, *cp);
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<Node> number() {
    std::size_t start = i_;
    Node::Number num;
    if (i_ < s_.size() && s_[i_] == '-') {
      num.negative = true;
      ++i_;
    }
    auto digits = [&] {
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    std::size_t int_start = i_;
    std::size_t int_digits = digits();
    // A lone zero is allowed but a leading one is not: "0" and "0.5" pass, "01" and "-01" fail.
    if (int_digits == 0 || (int_digits > 1 && s_[int_start] == '0')) return std::nullopt;
    num.integer = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return std::nullopt;
      num.integer = false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return std::nullopt;
      num.integer = false;
    }
    // strtod needs a terminated string, which a view into the text does not give.
    std::string token(s_.substr(start, i_ - start));
    num.value = std::strtod(token.c_str(), nullptr);
    // The magnitude leaves out the sign: -42 is stored as negative with magnitude 42. A value of
    // 18446744073709551616 no longer fits and is marked as not an integer.
    if (num.integer) {
      auto [p, ec] = std::from_chars(s_.data() + int_start, s_.data() + int_start + int_digits, num.magnitude);
      if (ec != std::errc()) num.integer = false;  // too large: only the double remains
    }
    // An exponent too large for a double, as in 1e999, gives infinity and is refused.
    if (!std::isfinite(num.value)) return std::nullopt;
    return Node{num};
  }

  // A view of the caller's text, which must stay alive while parsing. The finished nodes own their
  // strings and do not refer to it.
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

const Node* Node::find(std::string_view key) const {
  auto* members = object();
  if (!members) return nullptr;
  for (const auto& m : *members)
    if (m.first == key) return &m.second;
  return nullptr;
}

std::optional<Node> parse(std::string_view text) { return Parser(text).document(); }

std::optional<double> number_member(const Node& object, std::string_view key) {
  auto* v = object.find(key);
  if (!v || !v->number()) return std::nullopt;
  return v->number()->value;
}

// The number must be written as an integer: 5 is accepted, while 5.0 and 5e0 are not. A minus sign
// is refused even for -0, and so is anything above 4294967295.
std::optional<std::uint32_t> u32_member(const Node& object, std::string_view key) {
  auto* v = object.find(key);
  if (!v || !v->number()) return std::nullopt;
  const auto& n = *v->number();
  if (!n.integer || n.negative || n.magnitude > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n.magnitude);
}

std::optional<std::string> string_member(const Node& object, std::string_view key) {
  auto* v = object.find(key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

}  // namespace lumivora::catalog::stored_json
