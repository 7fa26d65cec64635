// The object store for the browser tests: takes presigned uploads under
// /bucket/ on 127.0.0.1 (checking their signed checksum), writes its
// certificate chain and key beside the authority's bundle, and prints one
// JSON line ({"origin","trust","chain","key"}). Lines on standard input
// change how the next uploads are answered, each acknowledged with "ok":
// "fail" (500), "stall" (reading stops after 64 KiB), "release" (stalled
// uploads go on), "accept" (back to normal). It serves until standard input closes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "https_server.h"

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--folder") folder = argv[i + 1];
  if (folder.empty()) {
    std::cerr << "usage: lumivora_test_upload_store --folder DIR" << std::endl;
    return 2;
  }
  std::filesystem::create_directories(folder);
  lumivora_test::TestHttpsServer server(folder);
  server.accept_uploads("/bucket/");
  const auto chain = folder / "server-chain.pem";
  const auto key = folder / "server-key.pem";
  write_text(chain, server.authority().server_chain_pem());
  write_text(key, server.authority().server_key_pem());
  std::cout << "{\"origin\":\"" << server.origin() << "\",\"trust\":\"" << server.authority().bundle_path().string()
            << "\",\"chain\":\"" << chain.string() << "\",\"key\":\"" << key.string() << "\"}" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    lumivora_test::UploadBehaviour behaviour;
    if (line == "fail") behaviour.status = 500;
    if (line == "stall") behaviour.stall_after = 65536;
    if (line == "release") server.release();
    else server.set_upload_behaviour(behaviour);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
