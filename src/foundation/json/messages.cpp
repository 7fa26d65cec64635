/*
 * Turns what a reader found and what it wanted into the failure texts that the codecs hand to
 * their source's fail(). The text builders for types and values share one description of the found
 * value, made from an Atom; a generic Value is first copied into an Atom so both sources word a
 * failure alike. Text taken from the input is clipped before it is quoted, while keys, variant
 * names and expectations appear whole. Nothing here keeps state, and each message is returned as
 * its own string.
 */
#include "json/messages.h"

#include <cstdio>

#include "json/writer.h"

namespace lumivora::json {

namespace {

// A value quoted in a message shows at most this many characters: a message
// names the value, it does not carry it back whole.
constexpr std::size_t kQuotedCharacters = 120;

// The first kQuotedCharacters characters of the text and an ellipsis, or the
// whole text when it is no longer.
std::string_view quoted_part(std::string_view text, bool& cut) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so only the first byte of a character
    // can trigger the cut and no character is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Compares before incrementing: the 121st character finds count at 120 and is left out, while
    // a text of exactly 120 characters comes back whole with cut false.
    if (count++ == kQuotedCharacters) {
      cut = true;
      return text.substr(0, i);
    }
  }
  cut = false;
  return text;
}

// Clips but does not escape, unlike quoted(): control characters and backticks in the text reach
// the message unchanged.
std::string shown(std::string_view text) {
  bool cut = false;
  const auto part = quoted_part(text, cut);
  return cut ? std::string(part) + "\u2026" : std::string(part);
}

// The debug form of a text: quotes, backslashes and controls escaped.
std::string quoted(std::string_view whole) {
  bool cut = false;
  // Clipped before escaping, so the limit counts characters of the input; 120 newlines still give
  // 240 characters between the quotes.
  const std::string_view text = quoted_part(whole, cut);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  if (cut) out += "\u2026";
  out += '"';
  return out;
}

}  // namespace

std::string describe_found(const Atom& a) {
  switch (a.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return a.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::UInt:
      return "integer `" + std::to_string(a.uint) + "`";
    case Kind::Int:
      return "integer `" + std::to_string(a.sint) + "`";
    case Kind::Float:
      return "floating point `" + number_text(a.real) + "`";
    case Kind::String:
      return "string " + quoted(a.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only if kind holds none of the enumerators.
  return "null";
}

std::string describe_found(const Value& v) {
  Atom a;
  a.kind = v.kind();
  switch (v.kind()) {
    case Kind::Bool:
      a.boolean = v.as_bool();
      break;
    case Kind::UInt:
      a.uint = v.as_uint();
      break;
    case Kind::Int:
      a.sint = v.as_int();
      break;
    case Kind::Float:
      a.real = v.as_double();
      break;
    case Kind::String:
      a.text = v.as_string();
      break;
    // Null, Array and Object are described by their kind alone.
    default:
      break;
  }
  return describe_found(a);
}

std::string invalid_type(const Atom& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Atom& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + shown(found) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  out += "expected ";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(variants[i]) + "`";
  }
  return out;
}

// Serves as the expectation of invalid_length(): a two-field record R given one element reads
// "invalid length 1, expected struct R with 2 elements". Zero fields also take the plural.
std::string struct_with_elements(std::string_view description, std::size_t fields) {
  return std::string(description) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace lumivora::json
