// The Secret Service as the program sees it: opens "lumivora-secrets.so" once
// (from any thread) and calls it, so libsecret is mapped only when a secret is
// first stored or read. Without the library the service's answer is a failure,
// never a silent fall-back to the unencrypted files.
#include "program_module/program_module.h"
#include "secrets/secret_service_module.h"

namespace lumivora::secrets {
namespace {

const std::expected<const SecretsModule*, std::string>& secrets_module() {
  static const auto module = program_module::open_module<SecretsModule>(kSecretsModule);
  return module;
}

ServiceFailure missing_module() {
  return ServiceFailure{"Platform secure storage failure: " + secrets_module().error()};
}

}  // namespace

ServiceResult<Done> service_store(const std::string& key, const std::string& value) {
  if (!secrets_module()) return missing_module();
  return (*secrets_module())->store(key, value);
}

ServiceResult<std::optional<std::string>> service_lookup(const std::string& key) {
  if (!secrets_module()) return missing_module();
  return (*secrets_module())->lookup(key);
}

ServiceResult<Done> service_clear(const std::string& key) {
  if (!secrets_module()) return missing_module();
  return (*secrets_module())->clear(key);
}

}  // namespace lumivora::secrets
