// The updater's HTTPS GET as the program sees it: opens
// "lumivora-update-https.so" once (from any thread) and calls it, so libcurl
// and its TLS libraries are mapped only when the updater first asks.
#include "program_module/program_module.h"
#include "updater_plugin/https_get_module.h"

namespace lumivora::updater_plugin {

GetOutcome https_get(const std::string& url, const GetSettings& settings,
                     const std::function<bool(const ResponseHead&)>& on_head,
                     const std::function<bool(std::string_view chunk)>& on_chunk) {
  static const auto module = program_module::open_module<HttpsGetModule>(kHttpsGetModule);
  if (!module) return {GetFailure::other, module.error(), 0};
  return (*module)->get(url, settings, on_head, on_chunk);
}

}  // namespace lumivora::updater_plugin
