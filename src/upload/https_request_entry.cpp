// The one symbol "lumivora-upload-https.so" exports.
#include "upload/https_request_module.h"

using namespace lumivora::upload;

// The table is static, so the returned pointer stays valid while the library is loaded.
extern "C" __attribute__((visibility("default"))) const void* lumivora_upload_https_module() {
  static constexpr HttpsRequestModule table{kHttpsRequestModule.version, send_https_request};
  return &table;
}
