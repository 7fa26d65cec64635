#pragma once
// The table of "lumivora-upload-https.so", the library that holds the
// uploads' libcurl code (https_request.cpp); the program's send_https_request
// forwards to it once it is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "upload/https_request.h"

namespace lumivora::upload {

inline constexpr program_module::ModuleSpec kHttpsRequestModule{
    "lumivora-upload-https.so", "lumivora_upload_https_module", "upload network library"};

struct HttpsRequestModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(send_https_request)> send;
};

}  // namespace lumivora::upload
