// The one symbol "lumivora-update-https.so" exports.
#include "updater_plugin/https_get_module.h"

using namespace lumivora::updater_plugin;

// Returns the address of a constant table pairing the module version with https_get; static
// storage keeps the pointer valid after the call.
extern "C" __attribute__((visibility("default"))) const void* lumivora_update_https_module() {
  static constexpr HttpsGetModule table{kHttpsGetModule.version, https_get};
  return &table;
}
