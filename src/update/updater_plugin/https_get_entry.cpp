// The one symbol "lumivora-update-https.so" exports.
#include "updater_plugin/https_get_module.h"

using namespace lumivora::updater_plugin;

namespace {

// Status 0 marks an outcome without an HTTP answer.
GetOutcome get_failed(std::string_view what) { return {GetFailure::other, std::string(what), 0}; }

}  // namespace

// C linkage keeps the name unmangled, so it matches the symbol named in kHttpsGetModule.
extern "C" __attribute__((visibility("default"))) const void* lumivora_update_https_module() {
  using namespace lumivora::program_module;
  // Static, so the returned pointer outlives the call.
  static constexpr HttpsGetModule table{table_version<HttpsGetModule>(), edge<&https_get, &get_failed>};
  return &table;
}
