// The one symbol "lumivora-secrets.so" exports.
#include "secrets/secret_service_module.h"

using namespace lumivora::secrets;

// Hands out a static table, so the returned pointer stays valid for as long as the library is
// loaded.
extern "C" __attribute__((visibility("default"))) const void* lumivora_secrets_module() {
  static constexpr SecretsModule table{kSecretsModule.version, service_store, service_lookup, service_clear};
  return &table;
}
