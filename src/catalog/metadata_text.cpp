#include "catalog/metadata_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "json/writer.h"

namespace lumivora::catalog {
namespace {

enum class Form { text, whole, real };

struct Member {
  std::string_view key;
  Form form;
};

// The members of the metadata record, in the order they are written.
constexpr std::array<Member, 16> kMembers{{
    {"cameraMake", Form::text},
    {"cameraModel", Form::text},
    {"lensMake", Form::text},
    {"lensModel", Form::text},
    {"iso", Form::whole},
    {"focalLengthMm", Form::real},
    {"exposureBiasEv", Form::real},
    {"apertureFNumber", Form::real},
    {"exposureTimeSeconds", Form::real},
    {"whiteBalance", Form::text},
    {"durationSeconds", Form::real},
    {"captureMode", Form::text},
    {"hdr", Form::text},
    {"bracketShot", Form::whole},
    {"bracketShots", Form::whole},
    {"bracketGroup", Form::text},
}};

bool in_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

  // A quoted string of printable ASCII without escapes: read as it stands
  // and written back unchanged.
  bool plain_string(std::string_view* out = nullptr) {
    if (!take('"')) return false;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        if (out) *out = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return false;
  }

  // Digits without a leading zero, within 32 bits.
  bool whole() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() &&
           value <= std::numeric_limits<std::uint32_t>::max();
  }

  // A number with a point or an exponent (an integer is written back with
  // ".0"), exactly as the writer puts the value it reads as. `last`, when
  // given, is a number already found so (or empty), and becomes this one.
  bool real(std::string* last) {
    const std::size_t start = at_;
    while (at_ < text_.size() && in_number(text_[at_])) ++at_;
    const std::string_view number = text_.substr(start, at_ - start);
    if (last && !last->empty() && number == *last) return true;
    if (number.find_first_of(".eE") == std::string_view::npos) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return false;
    written_.clear();
    json::append_number(written_, value);
    if (written_ != number) return false;
    if (last) last->assign(number);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::string written_;
};

bool value_of(Scan& scan, Form form, std::string* last_real) {
  switch (form) {
    case Form::text:
      return scan.plain_string();
    case Form::whole:
      return scan.whole();
    case Form::real:
      return scan.real(last_real);
  }
  return false;
}

// `last_reals`, when given, holds a number per member as Scan::real takes it.
bool written_metadata(std::string_view text, std::string* last_reals) {
  Scan scan(text);
  if (!scan.take('{')) return false;
  if (scan.take('}')) return scan.at_end();
  std::size_t next = 0;  // members come in the written order, each once
  do {
    std::string_view key;
    if (!scan.plain_string(&key) || !scan.take(':')) return false;
    while (next < kMembers.size() && kMembers[next].key != key) ++next;
    if (next == kMembers.size() || !value_of(scan, kMembers[next].form, last_reals ? &last_reals[next] : nullptr))
      return false;
    ++next;
  } while (scan.take(','));
  return scan.take('}') && scan.at_end();
}

}  // namespace

bool is_written_metadata(std::string_view text) { return written_metadata(text, nullptr); }

bool WrittenMetadataCheck::operator()(std::string_view text) {
  static_assert(std::tuple_size_v<decltype(last_real_)> == kMembers.size());
  return written_metadata(text, last_real_.data());
}

}  // namespace lumivora::catalog
