#pragma once
// Signed releases made by the tests: minisign keys made with Debian's
// minisign, small AppImage files, and release manifests with their signed
// metadata, correct or spoiled in one way at a time.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivora_test {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey_base64;  // base64 of the public-key file, as the updater configuration holds it
};

MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);
// Base64 of the signature file of `file` (prehashed unless `legacy`).
std::string minisign_signature_base64(const MinisignKey& key, const std::filesystem::path& file, bool legacy = false);

// An ELF file carrying the AppImage type-2 mark: a static program that
// writes its arguments, one a line, and then the value of
// LUMIVORA_UPDATE_PARENT_PID into the file named by LUMIVORA_TEST_APPIMAGE_LOG.
// `extra` bytes are appended so that versions differ.
void make_test_appimage(const std::filesystem::path& path, const std::string& extra = "");
std::string sha256_hex_of_file(const std::filesystem::path& file);
std::string base64_of(const std::string& bytes);

// What a manifest announces; every field may be spoiled by a test.
struct ReleaseSpec {
  std::string origin;  // "https://127.0.0.1:PORT"
  std::string version = "0.7.0";
  std::string target = "linux-x86_64";
  std::string file_name = "Lumivora-0.7.0-x86_64.AppImage";
  std::filesystem::path artifact;  // the file whose size, digest and signature are announced
  std::optional<std::string> url;  // default: the canonical address
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
  bool legacy_artifact_signature = false;
  bool legacy_metadata_signature = false;
  const MinisignKey* metadata_key = nullptr;  // default: the artifact's key
  std::optional<std::string> metadata_text;   // replaces the signed text
  std::string notes = "Faster scans.";
  std::string pub_date = "2025-06-01T08:30:00Z";
};

std::string canonical_artifact_url(const ReleaseSpec& spec);
// The manifest JSON text, signed with `key`.
std::string make_release_manifest(const ReleaseSpec& spec, const MinisignKey& key,
                                  const std::filesystem::path& scratch);
std::string read_file(const std::filesystem::path& file);

class TestHttpsServer;
// A release 0.7.0 of a small AppImage made in `folder`, signed with `key`:
// its manifest served as the latest release and its artifact at its address
// (with `chunk_delay` before each 16 KiB).
ReleaseSpec serve_test_release(TestHttpsServer& server, const MinisignKey& key, const std::filesystem::path& folder,
                               std::chrono::milliseconds chunk_delay = {});
// What a started test AppImage wrote to its log, once it has written all of
// it (empty when it did not within 20 seconds).
std::string wait_for_started_log(const std::filesystem::path& log);

}  // namespace lumivora_test
