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

// `name` is "family.operation"; only the window "main" is ever granted anything.
PermissionVerdict check_permission(std::string_view window_label, std::string_view name);

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace lumivora::app_context
