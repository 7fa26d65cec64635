#pragma once
#include <span>
#include <string_view>

namespace lumivora::app_context {

// A shell operation the page may ask for, named "family.operation".
struct ShellOperation {
  std::string_view family;
  std::string_view operation;
  bool granted;  // granted to the window "main", from the page's own content only
};

// Every shell operation the shell knows, granted or not.
std::span<const ShellOperation> shell_operations();

enum class PermissionVerdict { Granted, NotAllowed, Unknown };

// `name` is "family.operation"; only the window "main" is granted the shell's
// operations (and, in a build with test hooks, the test window the updater's).
PermissionVerdict check_permission(std::string_view window_label, std::string_view name);

inline constexpr std::string_view kMainWindowLabel = "main";
// A window only a build with test hooks opens for tests: it is granted the
// updater plugin's commands, which the window "main" is not, and nothing else.
inline constexpr std::string_view kPluginTestWindowLabel = "plugin-test";

}  // namespace lumivora::app_context
