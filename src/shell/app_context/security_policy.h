#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumivora::app_context {

// One directive of a content-security policy: its name and sources in order.
struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// The two policies of the page as whole texts ("a b; c d"): production is in
// force for the embedded front end, development for the development server.
const std::string& production_policy();
const std::string& development_policy();

std::vector<PolicyDirective> parse_policy(std::string_view text);
std::string format_policy(const std::vector<PolicyDirective>& directives);

// Adds sources to a directive ('self' first when it lacks it); a missing
// directive is appended.
void add_policy_sources(std::vector<PolicyDirective>& directives, std::string_view directive,
                        const std::vector<std::string>& sources);

}  // namespace lumivora::app_context
