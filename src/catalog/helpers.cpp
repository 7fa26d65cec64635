#include "catalog/helpers.h"

#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/absolute_path.h"

namespace lumivora::catalog {

ClassificationSource parse_classification_source(std::string_view word) {
  if (word == "metadata") return ClassificationSource::metadata;
  if (word == "user") return ClassificationSource::user;
  return ClassificationSource::heuristic;
}

TransferStatus parse_transfer_status(std::string_view word) {
  static constexpr TransferStatus kNamed[] = {TransferStatus::preparing,  TransferStatus::uploading,
                                              TransferStatus::processing, TransferStatus::completed,
                                              TransferStatus::failed,     TransferStatus::cancelled};
  for (auto status : kNamed)
    if (word == transfer_status_name(status)) return status;
  return TransferStatus::queued;
}

bool is_video_format(std::string_view f) { return f == "mp4" || f == "m4v" || f == "mov" || f == "osv" || f == "insv"; }

PhotoKind parse_photo_kind(std::string_view word) {
  if (word == "sphere360") return PhotoKind::sphere360;
  if (word == "partial") return PhotoKind::partial;
  return PhotoKind::standard;
}

const char* classification_source_name(ClassificationSource s) {
  switch (s) {
    case ClassificationSource::metadata:
      return "metadata";
    case ClassificationSource::user:
      return "user";
    default:
      return "heuristic";
  }
}

const char* transfer_status_name(TransferStatus s) {
  switch (s) {
    case TransferStatus::queued:
      return "queued";
    case TransferStatus::preparing:
      return "preparing";
    case TransferStatus::uploading:
      return "uploading";
    case TransferStatus::processing:
      return "processing";
    case TransferStatus::completed:
      return "completed";
    case TransferStatus::failed:
      return "failed";
    default:
      return "cancelled";
  }
}

const char* photo_kind_name(PhotoKind k) {
  switch (k) {
    case PhotoKind::sphere360:
      return "sphere360";
    case PhotoKind::partial:
      return "partial";
    default:
      return "standard";
  }
}

bool is_active_transfer_status(TransferStatus s) {
  return s == TransferStatus::queued || s == TransferStatus::preparing || s == TransferStatus::uploading ||
         s == TransferStatus::processing;
}

const char* content_type_for_format(std::string_view f) {
  if (f == "png") return "image/png";
  if (f == "webp") return "image/webp";
  if (f == "heic" || f == "heif") return "image/heic";
  if (f == "mp4" || f == "m4v" || f == "osv" || f == "insv") return "video/mp4";
  if (f == "mov") return "video/quicktime";
  return "image/jpeg";
}

std::uint32_t clamp_u32(std::int64_t v) {
  if (v < 0) return 0;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::string format_timestamp_ms(std::int64_t ms) {
  static const std::string kFallback = "1970-01-01T00:00:00Z";
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  constexpr std::int64_t kFirstSecondOfYear0 = -62167219200;
  constexpr std::int64_t kLastSecondOfYear9999 = 253402300799;
  if (secs < kFirstSecondOfYear0 || secs > kLastSecondOfYear9999) return kFallback;
  std::int64_t days = secs / 86400, sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month,
                        day, static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                        static_cast<long long>(sod % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (rem != 0) {
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(rem));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

std::expected<std::string, std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::string(std::strerror(errno)));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::expected<std::string, std::string> ensure_path_inside_folder(const std::string& folder, const std::string& path) {
  auto root = canonical_path(folder);
  if (!root) return std::unexpected(std::string("The authorized library folder is unavailable"));
  auto target = canonical_path(path);
  if (!target) return std::unexpected(std::string("The requested photo is unavailable"));
  if (*target == *root || !platform::path_is_within(*target, *root))
    return std::unexpected(std::string("The requested path is outside the authorized library folder"));
  return *target;
}

std::expected<std::string, std::string> resolve_existing_photo_path(const std::string& path) {
  auto resolved = canonical_path(path);
  if (!resolved) return resolved;
  if (!is_regular_file(*resolved)) return std::unexpected(std::string("The selected photo is unavailable"));
  return resolved;
}

std::expected<std::string, std::string> path_to_unicode_string(const std::string& path) {
  if (!is_valid_utf8(path)) return std::unexpected(std::string("The selected path is not valid Unicode"));
  return path;
}

std::expected<std::string, std::string> normalize_upload_method(const std::optional<std::string>& method) {
  std::string m = method.value_or("PUT");
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (m != "PUT" && m != "POST") return std::unexpected(std::string("Only PUT and POST uploads are supported"));
  return m;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (!name.empty() && name.front() == '/') return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last == "/" ? "" : last;
}

namespace {

bool hex_run(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  static constexpr std::size_t kHyphens[] = {8, 13, 18, 23};
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
    if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

bool is_uuid(std::string_view text) {
  if (hex_run(text, 32)) return true;
  if (hyphenated_uuid(text)) return true;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return hyphenated_uuid(text.substr(1, 36));
  if (text.starts_with("urn:uuid:")) return hyphenated_uuid(text.substr(9));
  return false;
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (!is_uuid(text)) return std::nullopt;
  std::string hex;
  for (char c : text.starts_with("urn:uuid:") ? text.substr(9) : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

namespace {

// Decodes one UTF-8 scalar at `i`; gives 0 length for an invalid sequence.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    auto n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    auto n = decode_utf8(s, i, cp);
    i += n ? n : 1;
  }
  return count;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    auto n = decode_utf8(s, begin, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 0x2) --start;
    char32_t cp;
    auto n = decode_utf8(s, start, cp);
    if (n == 0 || start + n != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace lumivora::catalog
