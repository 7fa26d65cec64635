/*
 * Holds the rules for export formats, file names, sizes and destinations, and the cancelling half
 * of the export control. Suggested names are repaired into usable ones, while formats, sizes and
 * destinations that break a rule are refused with a message. A destination is compared with a
 * source file first by path text and then by file identity.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <filesystem>

#include "json/time_text.h"
#include "models/failure.h"
#include "photo_edit/composition.h"
#include "photo_edit/edited_export.h"
#include "photo_edit/session_files.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;

// Cuts to at most `limit` characters of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on the
    // first byte of the next character, so none is split: "éa" with limit 1 keeps both bytes of
    // "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

}  // namespace

Outcome<std::string> parse_edit_export_format(std::string_view format) {
  if (format == "jpeg" || format == "jpg") return std::string("jpeg");
  if (format == "png") return std::string("png");
  return fail("Edited photos can be exported as JPEG or PNG");
}

std::string full_resolution_limit_text(std::uint32_t edge) {
  return "Full-resolution export is limited to " + std::to_string(edge) + " \u00d7 " + std::to_string(edge) +
         " pixels on this device";
}

Outcome<void> check_full_resolution_limit(std::uint32_t width, std::uint32_t height) {
  const auto edge = device_texture_edge();
  // The edge itself is allowed: with an edge of 8192, 8192 × 4096 passes and 8193 × 4096 is
  // refused.
  if (width > edge || height > edge) return fail(full_resolution_limit_text(edge));
  return {};
}

std::string clean_export_stem(std::string_view stem) {
  std::string cleaned;
  for (char c : stem) {
    // Where char is signed, bytes of non-ASCII letters are negative and would count as controls
    // below 32 without this cast.
    const auto u = static_cast<unsigned char>(c);
    cleaned += (u < 32 || c == '/' || c == ':' || c == '\\') ? '-' : c;
  }
  // Cut before trimming, so a blank or dot left at the end by the cut is trimmed too. " ..a/b. "
  // becomes " ..a-b. " and then "a-b"; a stem of such characters alone gets the stock name.
  cleaned = first_characters(cleaned, 120);
  const auto first = cleaned.find_first_not_of(" .-");
  if (first == std::string::npos) return "panorama-edited";
  return cleaned.substr(first, cleaned.find_last_not_of(" .-") - first + 1);
}

std::string edited_export_file_name(std::string_view suggested, std::string_view format) {
  // Only the last extension goes: "beach.v2.png" exported as JPEG becomes "beach.v2.jpg".
  const auto dot = suggested.rfind('.');
  const auto stem = dot == std::string_view::npos ? suggested : suggested.substr(0, dot);
  return clean_export_stem(stem) + "." + (format == "png" ? "png" : "jpg");
}

Outcome<bool> destination_exists(const std::string& destination, struct stat* found) {
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    if (found) *found = st;
    return true;
  }
  if (errno == ENOENT) return false;
  if (errno == ENAMETOOLONG) return fail(std::string(kDestinationNameTooLong));
  // Something stands there that cannot be identified: never risk it.
  return fail(std::string(kDestinationUncheckable) + std::strerror(errno));
}

Outcome<void> ensure_export_not_original(const std::string& original, const std::string& destination) {
  namespace fs = std::filesystem;
  // Needs no file on disk: "/a/x/../b.jpg" and "/a/b.jpg" are equal once normalised.
  if (fs::path(original).lexically_normal() == fs::path(destination).lexically_normal())
    return fail(std::string(kOverwritesOriginal));
  struct stat target {};
  auto exists = LUMIVORA_TRY(destination_exists(destination, &target));
  if (!exists) return {};
  struct stat source {};
  if (::stat(original.c_str(), &source) != 0) return {};
  // Inode numbers are unique only within one device, so both must match.
  if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) return fail(std::string(kOverwritesOriginal));
  return {};
}

Outcome<bool> cancel_edited_export(app_state::EditExportControl& control) {
  // The lock keeps publish_export_file from replacing the destination between this check and the
  // setting of the flag.
  auto published = LUMIVORA_TRY(control.published.lock());
  if (*published) return fail("The edited export has already been published");
  return !control.cancelled.exchange(true);
}

std::string folder_display_name(const std::string& folder) {
  auto name = std::filesystem::path(folder).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "Selected folder";
  return name;
}

std::string format_export_timestamp() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Division truncates toward zero, so a time before 1970 needs one second less to keep the
  // nanoseconds positive: -1 ns gives second -1 and 999,999,999 ns.
  const auto seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0);
  return json::rfc3339_from_unix(seconds, std::uint32_t(ns - seconds * 1'000'000'000));
}

}  // namespace lumivora::photo_edit
