#pragma once
// The table of "lumivora-secrets.so", the library that holds the libsecret
// code (secret_service.cpp); the program's service_* functions forward to it
// once it is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "secrets/secret_service.h"

namespace lumivora::secrets {

inline constexpr program_module::ModuleSpec kSecretsModule{"lumivora-secrets.so", "lumivora_secrets_module",
                                                           "secure storage library"};

struct SecretsModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(service_store)> store;
  program_module::EntryPoint<decltype(service_lookup)> lookup;
  program_module::EntryPoint<decltype(service_clear)> clear;
};

}  // namespace lumivora::secrets
