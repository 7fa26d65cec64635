/*
 * Converts between stored words and enumerations, turns numbers into safe ranges and text, and
 * answers path questions for the rest of the catalog. The word parsers never fail: a word they do
 * not know gives a fixed default. The path routines come in two kinds. Those built on
 * canonical_path ask the file system and need an existing path, while join_path, parent_folder and
 * last_component work on the text alone. Nothing here holds state, so calls may come in any order.
 */
#include "catalog/helpers.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/text_encoding.h"
#include "platform/absolute_path.h"

namespace lumivora::catalog {

// "heuristic" needs no test of its own, because it is also the answer for an unknown word.
ClassificationSource parse_classification_source(std::string_view word) {
  if (word == "metadata") return ClassificationSource::metadata;
  if (word == "user") return ClassificationSource::user;
  return ClassificationSource::heuristic;
}

TransferStatus parse_transfer_status(std::string_view word) {
  // The words come from transfer_status_name, so both directions stay in step. Queued is left out
  // because it is the fallback; any other new status must be added here, or its word would read
  // back as queued and count as active.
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
    // Takes cancelled together with any value outside the enumeration, so the result is never
    // null.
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

// remove_library_root spells out the same four states in its SQL, so a change here must be made
// there too.
bool is_active_transfer_status(TransferStatus s) {
  return s == TransferStatus::queued || s == TransferStatus::preparing || s == TransferStatus::uploading ||
         s == TransferStatus::processing;
}

// Matching is exact and lower case: "PNG" would get the JPEG type, as does any unknown format.
const char* content_type_for_format(std::string_view f) {
  if (f == "png") return "image/png";
  if (f == "webp") return "image/webp";
  if (f == "heic" || f == "heif") return "image/heic";
  if (f == "mp4" || f == "m4v" || f == "osv" || f == "insv") return "video/mp4";
  if (f == "mov") return "video/quicktime";
  return "image/jpeg";
}

// Saturates instead of wrapping: -5 gives 0 and 5000000000 gives 4294967295.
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
  // Moves the count to start at 0000-03-01. With March as the first month, the leap day is the
  // last day of a year and needs no special case.
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative values are
  // shifted first to round down, which keeps the day within the era non-negative.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. For day 0 the shifted count is
  // 719468, giving era 4, day of era 135080 and year of era 369, so y starts as 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 0 continues with day of year 306, so mp is 10, d is 1 and m
  // is 1; January and February belong to the next calendar year, which makes it 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

void append_timestamp_ms(std::string& out, std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  // Rounds down for times before 1970, so the fraction is never negative: -1 ms becomes second -1
  // with 999 ms, written as 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  constexpr std::int64_t kFirstSecondOfYear0 = -62167219200;
  constexpr std::int64_t kLastSecondOfYear9999 = 253402300799;
  // The year field has four digits, and a larger or negative year would be written wrongly.
  if (secs < kFirstSecondOfYear0 || secs > kLastSecondOfYear9999) {
    out += "1970-01-01T00:00:00Z";
    return;
  }
  std::int64_t days = secs / 86400, sod = secs % 86400;
  // The same rounding down for days: second -1 is second 86399 of day -1.
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // Written digit by digit: the photo list writes two per row.
  char buf[24] = "0000-00-00T00:00:00.000";
  // Fills a field from its last digit backwards, which leaves leading zeros in place.
  auto digits = [&](int at, unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
  };
  digits(0, static_cast<unsigned>(year), 4);
  digits(5, month, 2);
  digits(8, day, 2);
  digits(11, static_cast<unsigned>(sod / 3600), 2);
  digits(14, static_cast<unsigned>(sod / 60 % 60), 2);
  digits(17, static_cast<unsigned>(sod % 60), 2);
  std::size_t length = 19;
  // Trailing zeros are dropped, so 1500 ms ends in "01.5Z". A non-zero fraction has a non-zero
  // digit, so the loop stops before it reaches the point.
  if (rem != 0) {
    digits(20, static_cast<unsigned>(rem), 3);
    length = 23;
    while (buf[length - 1] == '0') --length;
  }
  out.append(buf, length);
  out += 'Z';
}

std::string format_timestamp_ms(std::int64_t ms) {
  std::string out;
  append_timestamp_ms(out, ms);
  return out;
}

std::expected<std::string, std::string> canonical_path(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  // With a null buffer realpath allocates the result, which is why it is freed below once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(std::string(std::strerror(errno)));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::expected<std::string, std::string> ensure_path_inside_folder(const std::string& folder, const std::string& path) {
  // Both sides are resolved before they are compared, so links and ".." parts cannot make an
  // outside path look like an inside one. The folder itself is refused as well.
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
  if (!platform::is_valid_utf8(path)) return std::unexpected(std::string("The selected path is not valid Unicode"));
  return path;
}

// A missing method means PUT, but an empty string that is present is refused. Only ASCII letters
// are raised, so the locale has no influence.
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

// lstat looks at the link itself, so a link to a regular file gives false here and true in
// is_regular_file.
bool is_regular_file_not_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute name replaces the folder altogether, so a caller that needs containment must check
// the result, as ensure_path_inside_folder does.
std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (!name.empty() && name.front() == '/') return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Works on the text as it stands: "/a" gives "/", and "/a/b/" gives "/a/b" because the trailing
// slash counts.
std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Trailing slashes are ignored, so "/a/b/" gives "b". The path "/" gives an empty string, for
// which choose_folder supplies a name.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  return last == "/" ? "" : last;
}

}  // namespace lumivora::catalog
