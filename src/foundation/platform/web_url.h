#pragma once
// Absolute URLs read the way a browser reads them, so that what a check
// looks at is what a browser or HTTP client goes to.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"

namespace lumivora::web_url {

// An absolute URL as a browser reads it: scheme and host lower-cased, the
// scheme's default port dropped, "." and ".." segments resolved and the
// characters a browser would escape percent-encoded.
struct WebUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;           // segments of a hierarchical path
  std::optional<std::string> opaque_path;  // "mailto:" and the like
  std::optional<std::string> query;        // without the "?"
  std::optional<std::string> fragment;     // without the "#"

  std::string path_text() const;
  std::string serialize() const;
};

// Reads an absolute URL; the hosts of the network schemes must be ASCII
// domains or IP addresses (a host in another script is refused).
Outcome<WebUrl> read_web_url(std::string_view text);

// Each decoded query name with its decoded values, in order.
using QueryParameters = std::map<std::string, std::vector<std::string>>;
QueryParameters query_parameters(const WebUrl& url);

}  // namespace lumivora::web_url
