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
#include "platform/web_url.h"

namespace lumivora::shell {
class Opener;
}

namespace lumivora::commands {

using web_url::query_parameters;
using web_url::QueryParameters;
using web_url::read_web_url;
using web_url::WebUrl;

// https on the service's web or API host, on the default port.
bool is_approved_https_url(const WebUrl& url);
// The value of a name given exactly once and not empty.
Outcome<std::string> single_query_parameter(const QueryParameters& parameters, std::string_view name);
bool check_project_path_segment(std::string_view segment);

// The page behind a destination key, none for an unknown key.
std::optional<std::string> external_destination_url(std::string_view destination);

Outcome<void> open_oauth_url(shell::Opener& opener, const std::string& url);
Outcome<void> app_open_external(shell::Opener& opener, const std::string& destination);
Outcome<void> app_open_cloud_project(shell::Opener& opener, const std::string& project_url);

}  // namespace lumivora::commands
