// The uploads' HTTPS request as the program sees it: opens
// "lumivora-upload-https.so" once (from any thread) and calls it, so libcurl
// and its TLS libraries are mapped only when the first upload starts.
#include "program_module/program_module.h"
#include "upload/https_request_module.h"

namespace lumivora::upload {

RequestOutcome send_https_request(const std::string& method, const RequestAddress& address,
                                  const std::vector<std::pair<std::string, std::string>>& headers, RequestBody body,
                                  const TrustedRoots& roots, const RequestLimits& limits, const BeforeChunk& before,
                                  const Abandon& abandon) {
  static const auto module = program_module::open_module<HttpsRequestModule>(kHttpsRequestModule);
  if (!module) return {RequestFailure::other, module.error(), 0};
  return (*module)->send(method, address, headers, std::move(body), roots, limits, before, abandon);
}

}  // namespace lumivora::upload
