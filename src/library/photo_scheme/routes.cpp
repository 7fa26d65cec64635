/*
 * Turns a request path into a Route and a file name into a MIME type, by comparing text without
 * touching any file. route_photo_path splits the path, chooses the kind by first segment and exact
 * segment count, and copies the pieces into the Route, so the result does not depend on the
 * caller's text.
 */
#include "photo_scheme/routes.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <variant>

#include "platform/uuid_text.h"

namespace lumivora::photo_scheme {

namespace {

// Leading slashes are dropped, but later empty segments count: "/display/x/" gives "display", "x"
// and "", three segments, and so matches no display route. Even an empty path yields one segment,
// which makes seg[0] valid.
std::vector<std::string_view> split_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

bool is_section(std::string_view s) { return s == "light" || s == "color"; }

}  // namespace

std::variant<Route, RouteError> route_photo_path(std::string_view path) {
  const auto seg = split_segments(path.empty() ? "/" : path);
  const std::string_view head = seg[0];
  const std::size_t n = seg.size();
  std::optional<Route> route;
  // Reads seg[1], so call it only after a check that n is at least 2.
  auto make = [&](RouteKind kind) { return Route{kind, std::string(seg[1]), {}, {}, {}}; };
  if (n == 2 && head == "thumbnail") route = make(RouteKind::Thumbnail);
  else if (n == 2 && head == "display") route = make(RouteKind::Display);
  else if (n == 2 && head == "original-display") route = make(RouteKind::OriginalDisplay);
  else if (n == 2 && head == "edit-base") route = make(RouteKind::EditBase);
  else if (n == 2 && head == "edit-asset") route = make(RouteKind::EditAsset);
  else if ((n == 2 || n == 3) && head == "edit-preview") {
    route = make(RouteKind::EditPreview);
    if (n == 3) route->generation = std::string(seg[2]);
  } else if (n == 3 && head == "edit-filmstrip" && is_section(seg[2])) {
    route = make(RouteKind::EditFilmstrip);
    route->section = std::string(seg[2]);
  } else if (n == 4 && head == "edit-filmstrip" && is_section(seg[3])) {
    // The optional generation sits before the section: "edit-filmstrip/ID/7/light" has generation
    // "7", while the three-segment form leaves it unset.
    route = make(RouteKind::EditFilmstrip);
    route->generation = std::string(seg[2]);
    route->section = std::string(seg[3]);
  } else if (n == 3 && head == "tour") {
    route = make(RouteKind::Tour);
    route->file_name = std::string(seg[2]);
    return *route;
  }
  if (!route) return RouteError{404, "Unknown photo asset"};
  // Checked after the kind, so an unknown name answers 404 whatever its id, and a known one with a
  // malformed id 400.
  if (!platform::is_uuid(route->id)) return RouteError{400, "Invalid photo ID"};
  return *route;
}

std::string mime_type_for(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  auto slash = file_name.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/photo" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  // The unsigned cast matters: tolower is undefined for negative char values, which non-ASCII
  // bytes can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},       {"png", "image/png"}, {"webp", "image/webp"},
      {"heic", "image/heic"},   {"heif", "image/heif"},       {"gif", "image/gif"}, {"avif", "image/avif"},
      {"svg", "image/svg+xml"}, {"json", "application/json"}, {"mp4", "video/mp4"}};
  for (auto [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace lumivora::photo_scheme
