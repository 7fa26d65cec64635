// A release server for the browser tests: makes a test authority, a minisign
// key and a signed release of a small AppImage, serves them on 127.0.0.1 and
// prints one JSON line ({"origin","trust","pubkey","version"}); it serves
// until its standard input closes. A line "fail" on standard input makes the
// manifest answer 500 from then on, "serve" brings it back; each is
// acknowledged with the line "ok".
#include <filesystem>
#include <iostream>
#include <string>

#include "https_server.h"
#include "release_fixture.h"

int main(int argc, char** argv) {
  std::filesystem::path folder;
  std::string version = "0.7.0";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") folder = argv[i + 1];
    if (flag == "--version") version = argv[i + 1];
  }
  if (folder.empty()) {
    std::cerr << "usage: lumivora_test_release_server --folder DIR [--version V]" << std::endl;
    return 2;
  }
  std::filesystem::create_directories(folder);
  lumivora_test::TestHttpsServer server(folder);
  const auto key = lumivora_test::make_minisign_key(folder, "release");
  lumivora_test::ReleaseSpec spec;
  spec.origin = server.origin();
  spec.version = version;
  spec.file_name = "Lumivora-" + version + "-x86_64.AppImage";
  spec.artifact = folder / spec.file_name;
  spec.notes = "Scans start sooner.";
  lumivora_test::make_test_appimage(spec.artifact, "release " + version);
  lumivora_test::FileAnswer manifest;
  manifest.body = lumivora_test::make_release_manifest(spec, key, folder);
  server.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", manifest);
  lumivora_test::FileAnswer artifact;
  artifact.body = lumivora_test::read_file(spec.artifact);
  artifact.chunk_delay = std::chrono::milliseconds(2);
  server.serve(lumivora_test::canonical_artifact_url(spec).substr(server.origin().size()), artifact);
  std::cout << "{\"origin\":\"" << server.origin() << "\",\"trust\":\"" << server.authority().bundle_path().string()
            << "\",\"pubkey\":\"" << key.pubkey_base64 << "\",\"version\":\"" << version << "\"}" << std::endl;
  lumivora_test::FileAnswer failing;
  failing.status = 500;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "fail") server.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", failing);
    if (line == "serve") server.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", manifest);
    std::cout << "ok" << std::endl;
  }
  return 0;
}
