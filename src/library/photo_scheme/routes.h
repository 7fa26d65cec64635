#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivora::photo_scheme {

enum class RouteKind { Thumbnail, Display, OriginalDisplay, EditBase, EditAsset, EditPreview, EditFilmstrip, Tour };

struct Route {
  RouteKind kind;
  std::string id;                         // photo, asset, session or tour id, as written
  std::optional<std::string> generation;  // edit-preview / edit-filmstrip
  std::optional<std::string> section;     // edit-filmstrip: "light" or "color"
  std::string file_name;                  // tour picture
};

struct RouteError {
  int status;
  std::string text;
};

// Maps a request path (query removed) to its route; "Unknown photo asset"
// (404) or "Invalid photo ID" (400) otherwise. Segments are not decoded.
std::variant<Route, RouteError> route_photo_path(std::string_view path);

// The registered type of the file name's extension, any letter case.
std::string mime_type_for(std::string_view file_name);

}  // namespace lumivora::photo_scheme
