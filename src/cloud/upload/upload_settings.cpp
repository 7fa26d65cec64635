/*
 * Puts together the settings an upload runs with: the compiled-in allow-list and root
 * certificates, which a build with test hooks can override from the environment. The abandon test
 * is left for the caller to set.
 */
#include "upload/upload_settings.h"

#include <cstdlib>

#include "app_context/deployment.h"

namespace lumivora::upload {

extern const char kBuiltInUploadRoots[];

const std::string& built_in_upload_roots() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string roots(kBuiltInUploadRoots);
  return roots;
}

UploadSettings default_upload_settings() {
  UploadSettings settings;
  settings.allowlist = std::string(app_context::deployment::kUploadAllowlist);
  settings.roots.pem = built_in_upload_roots();
#ifdef LUMIVORA_TEST_HOOKS
  if (const char* allowlist = std::getenv("LUMIVORA_TEST_UPLOAD_ALLOWLIST")) settings.allowlist = allowlist;
  if (const char* trust = std::getenv("LUMIVORA_TEST_UPLOAD_TRUST")) settings.roots.pem_file = std::string(trust);
  if (const char* stall = std::getenv("LUMIVORA_TEST_NETWORK_STALL_MS"))
    settings.limits.stall = std::chrono::milliseconds(std::strtoll(stall, nullptr, 10));
#endif
  return settings;
}

}  // namespace lumivora::upload
