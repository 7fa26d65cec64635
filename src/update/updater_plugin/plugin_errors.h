#pragma once
// The updater plugin's failures, each shown as one text, and the platform
// names under which a release is searched for this program's installer.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "models/failure.h"
#include "models/updater_config.h"

namespace lumivora::updater_plugin {

enum class ErrorKind : std::uint8_t {
  no_endpoints,
  input_output,  // detail: the system's message
  version_text,  // detail: the version parser's message
  json_text,     // detail: the JSON reader's message
  release_unavailable,
  manifest_too_large,          // limit
  url_text,                    // detail: the URL parser's message
  http_client,                 // detail: the HTTP client's message
  platform_missing,            // names[0]
  fallback_platforms_missing,  // names
  date_format,
  insecure_endpoint,
  shell,                  // detail: the shell's message
  download_message,       // detail: the text shown between back quotes
  signature_check,        // detail: the signature check's message
  header_name,            // detail: the header reader's message
  header_value,           // detail: the header reader's message
  installer_format,       // bytes of no installer kind
  installer_unsupported,  // detail: why this installer kind cannot run here
};

struct UpdatePluginError {
  UpdatePluginError(ErrorKind k, std::string d = {}) : kind(k), detail(std::move(d)) {}
  ErrorKind kind;
  std::string detail;
  std::vector<std::string> names;
  std::uint64_t limit = 0;
  FailureKind failure_kind = FailureKind::Other;  // what the page decides by
};

std::string updater_error_message(const UpdatePluginError& error);

inline constexpr const char* kOperatingSystem = "linux";
inline constexpr const char* kArchitecture = "x86_64";

// "appimage" when the program runs from an AppImage, else "unknown".
std::string bundle_word();

struct TargetEntry {
  models::Url url;
  std::string signature;
};

// The entry of `target` alone when one is given; else the first of
// "linux-x86_64-<bundle>" and "linux-x86_64" that the release holds. A
// release without a platform table serves every name.
std::expected<TargetEntry, UpdatePluginError> updater_target_strings(const models::RemoteRelease& release,
                                                                     const std::optional<std::string>& target,
                                                                     const std::string& bundle);

}  // namespace lumivora::updater_plugin
