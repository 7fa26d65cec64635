// The one symbol "lumivora-secrets.so" exports.
#include "secrets/secret_service_module.h"

using namespace lumivora::secrets;

namespace {

// A ServiceFailure and not ServiceUnavailable, so that secure_storage_set reports the error
// instead of writing the value to an unencrypted file.
template <class T>
ServiceResult<T> service_failed(std::string_view what) {
  return ServiceFailure{"Platform secure storage failure: " + std::string(what)};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* lumivora_secrets_module() {
  using namespace lumivora::program_module;
  // Static, so the returned pointer stays valid after the call, for as long as the library is
  // mapped.
  static constexpr SecretsModule table{table_version<SecretsModule>(), edge<&service_store, &service_failed<Done>>,
                                       edge<&service_lookup, &service_failed<std::optional<std::string>>>,
                                       edge<&service_clear, &service_failed<Done>>};
  return &table;
}
