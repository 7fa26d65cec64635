#pragma once
// The table of "lumivora-update-https.so", the library that holds the
// updater's libcurl code (https_get.cpp); the program's https_get forwards to
// it once it is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "updater_plugin/https_get.h"

namespace lumivora::updater_plugin {

inline constexpr program_module::ModuleSpec kHttpsGetModule{"lumivora-update-https.so", "lumivora_update_https_module",
                                                            "update network library"};

struct HttpsGetModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(https_get)> get;
};

}  // namespace lumivora::updater_plugin
