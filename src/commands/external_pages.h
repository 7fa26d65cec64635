#pragma once
// The three commands that open a web page in the user's browser: the cloud
// sign-in page, a fixed set of pages of the service, and one cloud project.
// Each takes only what it was built for, read as a browser reads a URL, so
// that what is checked here is what the browser goes to.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_frame.h"

namespace lumivora::shell {
class Opener;
}

namespace lumivora::commands {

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
std::expected<WebUrl, std::string> read_web_url(std::string_view text);

// Each decoded query name with its decoded values, in order.
using QueryParameters = std::map<std::string, std::vector<std::string>>;
QueryParameters query_parameters(const WebUrl& url);

// https on the service's web or API host, on the default port.
bool is_approved_https_url(const WebUrl& url);
// The value of a name given exactly once and not empty.
std::expected<std::string, std::string> single_query_parameter(const QueryParameters& parameters,
                                                               std::string_view name);
bool check_project_path_segment(std::string_view segment);

// The page behind a destination key, none for an unknown key.
std::optional<std::string> external_destination_url(std::string_view destination);

Answer open_oauth_url(shell::Opener& opener, const std::string& url);
Answer app_open_external(shell::Opener& opener, const std::string& destination);
Answer app_open_cloud_project(shell::Opener& opener, const std::string& project_url);

}  // namespace lumivora::commands
