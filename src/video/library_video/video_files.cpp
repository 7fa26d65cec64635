/*
 * Judges files by name, and touches the disk only to see whether a first-lens file exists. The
 * format, the content type and the video test all rest on one lowercased extension, while pairing
 * works on the underscore fields of the name. is_primary_video_file joins the two, so that a
 * two-file recording is listed once.
 */
#include "library_video/video_files.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "platform/text_encoding.h"

namespace lumivora::library_video {
namespace {

std::string_view file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks at the last path component only, so a dot in a folder name is ignored. A leading dot
// starts a hidden name, not an extension: ".mp4" has none. Only ASCII letters are lowered,
// whatever the locale.
std::optional<std::string> lower_extension(std::string_view path) {
  auto name = file_name_of(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto ext = name.substr(dot + 1);
  if (!platform::is_valid_utf8(ext)) return std::nullopt;
  std::string lower(ext);
  for (auto& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return lower;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string video_content_type(std::string_view path) {
  // A path without an extension compares unequal to "mov" and so gets the MP4 type.
  return lower_extension(path) == "mov" ? "video/quicktime" : "video/mp4";
}

std::optional<std::string> video_format_from_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 5> kFormats{"mp4", "m4v", "mov", "insv", "osv"};
  auto ext = lower_extension(path);
  if (!ext) return std::nullopt;
  for (auto format : kFormats)
    if (*ext == format) return std::string(format);
  return std::nullopt;
}

bool is_video_extension(std::string_view path) { return video_format_from_extension(path).has_value(); }

// "VID_a_00_001.insv" splits into VID, a, 00 and 001.insv; the third field is swapped, which gives
// "VID_a_10_001.insv" and is_first_lens true. Empty fields between doubled underscores are kept,
// so that joining restores the rest of the name exactly.
std::optional<LensPartner> second_lens_partner_path(std::string_view path) {
  auto name = file_name_of(path);
  if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto under = name.find('_', start);
    pieces.push_back(name.substr(start, under == std::string_view::npos ? std::string_view::npos : under - start));
    if (under == std::string_view::npos) break;
    start = under + 1;
  }
  // The lens field needs a field before it as well as after it: "00_001.mp4" has no partner.
  if (pieces.size() < 3) return std::nullopt;
  auto& field = pieces[pieces.size() - 2];
  if (field != "00" && field != "10") return std::nullopt;
  bool first = field == "00";
  field = first ? "10" : "00";
  std::string swapped;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) swapped += '_';
    swapped += pieces[i];
  }
  std::string folder(path.substr(0, path.size() - name.size()));
  return LensPartner{folder + swapped, first};
}

bool is_primary_video_file(std::string_view path) {
  if (!is_video_extension(path)) return false;
  auto partner = second_lens_partner_path(path);
  // A second-lens file whose partner is gone still counts, or its recording would vanish from the
  // library.
  return !partner || partner->is_first_lens || !is_regular_file(partner->path);
}

}  // namespace lumivora::library_video
