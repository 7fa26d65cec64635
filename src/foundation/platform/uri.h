#pragma once
// Absolute URIs and file URLs read and written without GLib, so a headless
// start maps no GLib; the results are those of GLib's encoded parse (which
// the window library and the system's handlers use).
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::platform {

// An absolute URI split into its parts. The scheme is lower-cased; the
// user, password, path, query and fragment keep their escapes, normalised:
// escaped unreserved characters are decoded, other escapes upper-cased, and
// spaces, controls and non-ASCII bytes escaped. "." and ".." segments are
// removed from the path. The host is decoded. Absent parts are nullopt;
// "scheme:///x" has an empty host.
struct UriParts {
  std::string scheme;
  std::optional<std::string> user, password, host;
  int port = -1;
  std::string path;
  std::optional<std::string> query, fragment;

  std::string text() const;
};

// Nothing when the text has no scheme, a bad escape, a bad host or port.
std::optional<UriParts> parse_uri(std::string_view text);

// "file://" and the absolute path, escaping every byte but letters, digits
// and "!$&'()*+,-./:=@_~". Nothing for a relative path.
std::optional<std::string> file_url_from_path(std::string_view path);

// The path of a file URL of this computer (no host, "localhost" or another
// valid host name): unescaped, absolute. Nothing for another scheme, a '#',
// an escaped '/' or NUL, or a bad escape.
std::optional<std::string> path_from_file_url(std::string_view url);

// Valid UTF-8 holding no NUL: text a path or an address can carry.
bool is_nul_free_utf8(std::string_view text);

}  // namespace lumivora::platform
