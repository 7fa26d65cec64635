/*
 * Copies an XMP packet from left to right into a new string, replacing or dropping the values that
 * depend on image size or orientation. Comments, CDATA, processing instructions, declarations and
 * end tags pass through unchanged, while a start tag has its attributes rewritten and may take its
 * text and end tag along. Each name is reduced to its lower-cased local part, which selects an
 * action, and the action turns the old text into the new. Markup that can't be parsed ends the
 * walk, and everything from there on is copied as it was.
 */
#include "photo_engine/xmp.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace lumivora::photo_engine {

namespace {

enum class XmpAction { Keep, One, OutputWidth, OutputHeight, ScaleWidth, ScaleHeight };

// Compares exactly, so the name must already have gone through metadata_local_name; a prefixed or
// mixed-case name would fall through to Keep.
XmpAction action_for(std::string_view local) {
  if (local == "orientation") return XmpAction::One;
  if (local == "imagewidth" || local == "pixelxdimension" || local == "croppedareaimagewidthpixels")
    return XmpAction::OutputWidth;
  if (local == "imagelength" || local == "pixelydimension" || local == "croppedareaimageheightpixels")
    return XmpAction::OutputHeight;
  if (local == "fullpanowidthpixels" || local == "croppedarealeftpixels") return XmpAction::ScaleWidth;
  if (local == "fullpanoheightpixels" || local == "croppedareatoppixels") return XmpAction::ScaleHeight;
  return XmpAction::Keep;
}

// The C library's unsigned conversion (leading space and a sign accepted,
// overflow saturates) that must consume the whole, non-empty text.
std::optional<std::uint64_t> parse_whole_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
  // Text without digits leaves end at the start, and trailing text such as the space in "12 "
  // stops it short of the terminator.
  if (end == copy.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// The new text of a property, or nullopt when the property is to be removed.
std::optional<std::string> new_value(XmpAction action, std::string_view old, const XmpResize& r) {
  auto rescale = [&](std::uint64_t out, std::uint64_t src) -> std::optional<std::string> {
    const auto v = parse_whole_unsigned(old);
    // The 32-bit limit keeps the product below from overflowing 64 bits. It also removes "-5",
    // which strtoull wraps to a huge number.
    if (!v || *v > 4294967295ull) return std::nullopt;
    // Adding half the divisor rounds to the nearest: 1003 scaled from 4000 to 1000 gives (1003000
    // + 2000) / 4000 = 251. The divisor is never 0, because rewrite_xmp_packet returns early for
    // such sizes.
    std::uint64_t scaled = (*v * out + src / 2) / src;
    if (scaled > 4294967295ull) scaled = 4294967295ull;
    return std::to_string(scaled);
  };
  switch (action) {
    case XmpAction::One:
      return std::string("1");
    case XmpAction::OutputWidth:
      return std::to_string(r.output_width);
    case XmpAction::OutputHeight:
      return std::to_string(r.output_height);
    case XmpAction::ScaleWidth:
      return rescale(r.output_width, r.source_width);
    case XmpAction::ScaleHeight:
      return rescale(r.output_height, r.source_height);
    case XmpAction::Keep:
      break;
  }
  return std::string(old);
}

// Bytes from 0x80 up are accepted so that a name with multi-byte UTF-8 letters stays in one piece.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Everything before pos_ has been either written to out_ or dropped on purpose. A step that
// returns false must leave both untouched, because run() then copies the remainder from pos_.
class XmpRewriter {
 public:
  XmpRewriter(std::string_view in, const XmpResize& resize) : in_(in), resize_(resize) {}

  // Good for one call per object, since the result is moved out of out_.
  std::string run() {
    while (pos_ < in_.size()) {
      const std::size_t lt = in_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      out_.append(in_.substr(pos_, lt - pos_));
      pos_ = lt;
      if (!markup()) break;
    }
    if (pos_ < in_.size()) out_.append(in_.substr(pos_));
    return std::move(out_);
  }

 private:
  // Copies one piece of markup starting at '<'; false when the text ends.
  bool markup() {
    // The order matters: "<!" is a prefix of the two entries before it, and if tried first it
    // would end a comment at the first '>' inside it.
    for (auto [open, close] : {std::pair{"<?", "?>"}, {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<!", ">"}}) {
      if (in_.substr(pos_).starts_with(open)) return copy_through(close);
    }
    if (in_.substr(pos_).starts_with("</")) return copy_through(">");
    return start_tag();
  }

  bool copy_through(std::string_view close) {
    const std::size_t end = in_.find(close, pos_);
    if (end == std::string_view::npos) return false;
    out_.append(in_.substr(pos_, end + close.size() - pos_));
    pos_ = end + close.size();
    return true;
  }

  std::string_view name_at(std::size_t& at) const {
    const std::size_t start = at;
    while (at < in_.size() && is_name_char(in_[at])) ++at;
    return in_.substr(start, at - start);
  }

  void skip_space(std::size_t& at) const {
    while (at < in_.size() && std::isspace(static_cast<unsigned char>(in_[at]))) ++at;
  }

  // Collects the rewritten tag in a local string, so a tag that proves malformed halfway leaves
  // nothing in out_.
  bool start_tag() {
    std::size_t at = pos_ + 1;
    const std::string_view name = name_at(at);
    std::string tag = "<" + std::string(name);
    bool has_attributes = false;
    while (true) {
      // The space before an attribute belongs to it, so removing the attribute removes its space
      // too.
      const std::size_t space_start = at;
      skip_space(at);
      if (at >= in_.size()) return false;
      if (in_[at] == '>' || in_[at] == '/') break;
      const std::string_view attribute = name_at(at);
      skip_space(at);
      if (attribute.empty() || at >= in_.size() || in_[at] != '=') return false;
      ++at;
      skip_space(at);
      if (at >= in_.size() || (in_[at] != '"' && in_[at] != '\'')) return false;
      const char quote = in_[at];
      const std::size_t value_end = in_.find(quote, at + 1);
      if (value_end == std::string_view::npos) return false;
      const std::string_view value = in_.substr(at + 1, value_end - at - 1);
      at = value_end + 1;
      const XmpAction action = action_for(metadata_local_name(attribute));
      if (action == XmpAction::Keep) {
        tag.append(in_.substr(space_start, at - space_start));
        // Namespace declarations don't count, so an element carrying only those can still be
        // rewritten as a simple one.
        if (!attribute.starts_with("xmlns")) has_attributes = true;
      } else if (const auto replaced = new_value(action, value, resize_)) {
        // Copies up to and including the opening quote: for ' tiff:Orientation="6"', 21 characters
        // less the value and the closing quote leave 19.
        tag.append(in_.substr(space_start, at - space_start - value.size() - 1));
        tag += *replaced;
        tag += quote;
      }
    }
    const bool self_closing = in_[at] == '/';
    const std::size_t close = in_.find('>', at);
    if (close == std::string_view::npos) return false;
    tag.append(in_.substr(at, close + 1 - at));
    pos_ = close + 1;
    // pos_ must already be past the tag, because simple_element reads the text from there. When it
    // returns true it has dealt with the whole element, so the tag must not be written again.
    if (!self_closing && !has_attributes && simple_element(name, tag)) return true;
    out_ += tag;
    return true;
  }

  // <prefix:Name>text</prefix:Name> for a property we rewrite; false leaves
  // the element to the normal walk.
  bool simple_element(std::string_view name, const std::string& tag) {
    const XmpAction action = action_for(metadata_local_name(name));
    if (action == XmpAction::Keep) return false;
    const std::size_t lt = in_.find('<', pos_);
    if (lt == std::string_view::npos) return false;
    const std::string end_tag = "</" + std::string(name) + ">";
    // The next markup has to be this element's own end tag in the same spelling; an element with
    // children or a comment inside is left alone.
    if (in_.substr(lt, end_tag.size()) != end_tag) return false;
    const std::string_view text = in_.substr(pos_, lt - pos_);
    pos_ = lt + end_tag.size();
    // Without a new value the element vanishes whole, since pos_ is already past its end tag.
    if (const auto replaced = new_value(action, text, resize_)) {
      out_ += tag;
      out_ += *replaced;
      out_ += end_tag;
    }
    return true;
  }

  std::string_view in_;
  // Held by reference, as in_ is only a view: both must outlive the rewriter.
  const XmpResize& resize_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::string metadata_local_name(std::string_view qualified_name) {
  const std::size_t cut = qualified_name.find_last_of(":/");
  std::string local(cut == std::string_view::npos ? qualified_name : qualified_name.substr(cut + 1));
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : local) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return local;
}

std::string rewrite_xmp_packet(std::string_view packet, const XmpResize& resize) {
  // A zero source size would be a divisor in the rescaling, so the packet is returned unchanged,
  // orientation included.
  if (resize.source_width == 0 || resize.source_height == 0) return std::string(packet);
  return XmpRewriter(packet, resize).run();
}

}  // namespace lumivora::photo_engine
