// The one symbol "lumivora-upload-https.so" exports.
#include "upload/https_request_module.h"

using namespace lumivora::upload;

namespace {

// Failure "other" with status 0 reads to the caller like a request that got no response.
RequestOutcome request_failed(std::string_view what) { return {RequestFailure::other, std::string(what), 0}; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* lumivora_upload_https_module() {
  using namespace lumivora::program_module;
  // Static, so the pointer handed out outlives this call and stays valid while the library is
  // mapped.
  static constexpr HttpsRequestModule table{table_version<HttpsRequestModule>(),
                                            edge<&send_https_request, &request_failed>};
  return &table;
}
