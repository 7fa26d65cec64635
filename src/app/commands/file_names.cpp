/*
 * Builds and checks file names as text, going to the disk only to find out whether a name is
 * taken. Suggested names are cut to a stem, cleaned, shortened and trimmed in that order, and the
 * extension is then set by the format rather than by the suggestion.
 */
#include "commands/file_names.h"

#include <sys/stat.h>

#include "library/derivative_cache.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool forbidden_in_names(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
}

// The first `count` characters (whole UTF-8 sequences) of `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
  // Only bytes that start a character are counted, and the cut falls on such a byte, so no
  // sequence is split. With a count of 1, "éa" keeps both bytes of "é".
  std::size_t i = 0, seen = 0;
  for (; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, i);
}

std::string_view trim_name_edges(std::string_view text) {
  const auto edge = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  while (!text.empty() && edge(text.front())) text.remove_prefix(1);
  while (!text.empty() && edge(text.back())) text.remove_suffix(1);
  return text;
}

// lstat doesn't follow links, so a link whose target is gone still counts as taken.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string sanitize_export_file_name(std::string_view suggested, std::string_view extension,
                                      std::string_view default_stem) {
  // Without a dot, rfind gives npos and the minimum keeps the whole text. ".jpg" leaves an empty
  // stem, which ends as the default.
  std::string stem(suggested.substr(0, std::min(suggested.rfind('.'), suggested.size())));
  for (char& c : stem)
    if (forbidden_in_names(c)) c = '-';
  // Trimming comes after the cut, which may itself leave a space or dash at the end: "a/b?.png"
  // becomes "a-b-", then "a-b".
  std::string_view kept = trim_name_edges(first_characters(stem, kMaxStemCharacters));
  if (kept.empty()) kept = default_stem;
  return std::string(kept) + "." + std::string(extension);
}

Outcome<std::string> snapshot_file_name(std::string_view suggested, std::string_view format) {
  if (format == "png") return sanitize_export_file_name(suggested, "png", "lumivora-snapshot");
  if (format == "jpeg") return sanitize_export_file_name(suggested, "jpg", "lumivora-snapshot");
  return fail("Unsupported snapshot format.");
}

Outcome<std::string> unique_output_path(const std::string& folder, const std::string& name) {
  const std::string first = folder + "/" + name;
  if (!exists(first)) return first;
  const auto dot = name.rfind('.');
  // A leading dot alone is no extension: "tour.jpg" continues as "tour 2.jpg", but ".tour" as
  // ".tour 2".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (int n = 2; n <= 9999; ++n) {
    std::string candidate = folder + "/" + stem + " " + std::to_string(n) + extension;
    if (!exists(candidate)) return candidate;
  }
  return fail("Every name like " + name + " is taken in the chosen folder; choose another folder");
}

Outcome<std::string> validate_open_single_path(const std::string& path) {
  if (path.empty()) return fail("Choose one photo to open");
  if (path.front() != '/') return fail("The photo path must be absolute");
  // The format is judged from the path alone, so a file with a fitting name passes here whatever
  // it holds.
  if (!library::photo_format_from_path(path))
    return fail("Lumivora can open JPEG, PNG, WebP, HEIC, HEIF, and Insta360 (.insp) photos");
  return path;
}

}  // namespace lumivora::commands
