/*
 * Builds signed test releases by running cc and minisign through the shell and hashing the
 * resulting files with OpenSSL. make_release_manifest needs the finished artifact on disk, because
 * it signs that file and by default announces its size and digest, then signs a second text that
 * repeats these values. serve_test_release runs the whole chain and hands the manifest and the
 * artifact to a TestHttpsServer.
 */
#include "release_fixture.h"

#include "https_server.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumivora_test {
namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// Quotes a path for the shell, so spaces survive; the path itself must contain no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Escapes only quotes and backslashes, so the text must hold no control characters; the multi-line
// metadata goes into the manifest as base64 instead.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// A missing file reads as an empty string, which wait_for_started_log relies on while the log does
// not exist yet.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_of(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL: 4
  // bytes need 9 places, and the resize to its return value leaves 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_hex_of_file(const fs::path& file) {
  const std::string bytes = read_file(file);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

MinisignKey make_minisign_key(const fs::path& folder, const std::string& name) {
  MinisignKey key{folder / (name + ".pub"), folder / (name + ".key"), ""};
  // -W makes a key without a password and -f overwrites old files, so nothing stops to ask.
  run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file) + " >/dev/null 2>&1");
  key.pubkey_base64 = base64_of(read_file(key.public_file));
  return key;
}

std::string minisign_signature_base64(const MinisignKey& key, const fs::path& file, bool legacy) {
  // The two formats get separate files, so one signature does not overwrite the other.
  const fs::path signature = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(key.secret_file) + " -m " + quoted(file) +
      " -x " + quoted(signature) + " -t 'lumivora test release' >/dev/null 2>&1");
  return base64_of(read_file(signature));
}

void make_test_appimage(const fs::path& path, const std::string& extra) {
  static std::atomic<int> counter{0};
  const fs::path source = path.string() + ".c";
  std::ofstream(source) << R"(#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  const char* log = getenv("LUMIVORA_TEST_APPIMAGE_LOG");
  if (!log) return 3;
  FILE* f = fopen(log, "w");
  if (!f) return 4;
  for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  const char* parent = getenv("LUMIVORA_UPDATE_PARENT_PID");
  fprintf(f, "parent=%s\n", parent ? parent : "");
  fclose(f);
  return 0;
}
)";
  const fs::path built = path.string() + ".bin" + std::to_string(counter++);
  run("cc -static -O1 -o " + quoted(built) + " " + quoted(source));
  std::string bytes = read_file(built);
  // Linux does not look at these identification bytes when it loads a program, nor at bytes
  // appended after its contents, so the marked file still runs.
  bytes[8] = 'A';  // the AppImage type-2 mark in the ELF identification
  bytes[9] = 'I';
  bytes[10] = 2;
  bytes += extra;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, fs::perms(0755));
  fs::remove(built);
  fs::remove(source);
}

std::string canonical_artifact_url(const ReleaseSpec& spec) {
  return spec.origin + "/v1/apps/lumivora-desktop/releases/" + spec.version + "/" + spec.target + "/" + spec.file_name;
}

std::string make_release_manifest(const ReleaseSpec& spec, const MinisignKey& key, const fs::path& scratch) {
  // An overridden url, size or sha256 goes into both the plain fields and the signed text, so the
  // two agree; metadata_text replaces only the signed one. value_or evaluates its argument even
  // when an override is set, so the artifact must exist in any case.
  const std::string url = spec.url.value_or(canonical_artifact_url(spec));
  const std::uint64_t size = spec.size.value_or(fs::file_size(spec.artifact));
  const std::string sha = spec.sha256.value_or(sha256_hex_of_file(spec.artifact));
  // Signs the file as it is on disk, whatever size or digest is announced.
  const std::string artifact_signature = minisign_signature_base64(key, spec.artifact, spec.legacy_artifact_signature);
  const std::string metadata = spec.metadata_text.value_or(
      "LUMIVORA-UPDATE-METADATA-V1\nchannel=stable\nversion=" + spec.version + "\ntarget=" + spec.target +
      "\nurl=" + url + "\nfileName=" + spec.file_name + "\nsize=" + std::to_string(size) + "\nsha256=" + sha +
      "\nartifactSignature=" + artifact_signature + "\n");
  static std::atomic<int> counter{0};
  const fs::path metadata_file = scratch / ("metadata-" + std::to_string(counter++) + ".txt");
  // The temporary stream closes at the end of the statement, so minisign reads the complete text.
  std::ofstream(metadata_file, std::ios::binary) << metadata;
  const MinisignKey& metadata_key = spec.metadata_key ? *spec.metadata_key : key;
  const std::string metadata_signature =
      minisign_signature_base64(metadata_key, metadata_file, spec.legacy_metadata_signature);
  return "{\"version\":" + json_text(spec.version) + ",\"notes\":" + json_text(spec.notes) +
         ",\"pub_date\":" + json_text(spec.pub_date) + ",\"platforms\":{" + json_text(spec.target) +
         ":{\"url\":" + json_text(url) + ",\"signature\":" + json_text(artifact_signature) +
         ",\"size\":" + std::to_string(size) + ",\"sha256\":" + json_text(sha) +
         ",\"fileName\":" + json_text(spec.file_name) + "}},\"lumivoraMetadata\":{\"schemaVersion\":2,\"targets\":{" +
         json_text(spec.target) + ":{\"payload\":" + json_text(base64_of(metadata)) +
         ",\"signature\":" + json_text(metadata_signature) + "}}}}";
}

ReleaseSpec serve_test_release(TestHttpsServer& server, const MinisignKey& key, const fs::path& folder,
                               std::chrono::milliseconds chunk_delay) {
  ReleaseSpec spec;
  spec.origin = server.origin();
  spec.artifact = folder / spec.file_name;
  // Must come before the manifest, which measures and signs this file.
  make_test_appimage(spec.artifact, "release " + spec.version);
  FileAnswer manifest;
  manifest.body = make_release_manifest(spec, key, folder);
  server.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", manifest);
  FileAnswer artifact;
  artifact.body = read_file(spec.artifact);
  artifact.chunk_delay = chunk_delay;
  // Cutting the origin off leaves the path, starting at /v1/, under which the server looks files
  // up.
  server.serve(canonical_artifact_url(spec).substr(server.origin().size()), artifact);
  return spec;
}

std::string wait_for_started_log(const fs::path& log) {
  // Looks every 20 ms. The final newline is required as well, since a read may catch the parent's
  // line half written.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    const std::string all = read_file(log);
    // The parent's line is the last one the program writes.
    if (all.find("parent=") != std::string::npos && all.back() == '\n') return all;
  }
  return "";
}

}  // namespace lumivora_test
