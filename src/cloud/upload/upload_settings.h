#pragma once
// What an upload may reach and trust, fixed when the program is built: the
// storage allow-list, the built-in root certificates and the time limits.
#include <string>

#include "upload/https_request.h"

namespace lumivora::upload {

struct UploadSettings {
  std::string allowlist;
  TrustedRoots roots;
  RequestLimits limits;
  // True once the program is ending: a running upload gives up, leaving the
  // transfer interrupted.
  Abandon abandon;
};

// The build's settings. A build with test hooks also reads
// LUMIVORA_TEST_UPLOAD_ALLOWLIST, LUMIVORA_TEST_UPLOAD_TRUST (a PEM file) and
// LUMIVORA_TEST_NETWORK_STALL_MS (the stall time).
UploadSettings default_upload_settings();

// The PEM bundle built into the program.
const std::string& built_in_upload_roots();

}  // namespace lumivora::upload
