// A release server on 127.0.0.1 with a test authority, minisign keys, and an
// updater context whose events are recorded.
#pragma once
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "https_server.h"
#include "json/json.h"
#include "release_fixture.h"
#include "updater/update_state.h"

namespace updater_test {

namespace fs = std::filesystem;
using namespace lumivora;

// Stands in for the application's event host and keeps the updater statuses in the order they were
// published. The mutex allows an operation to publish on one thread while the test reads on
// another.
class StatusLog {
 public:
  // The callbacks hold a pointer to this log, so it has to outlive every context that got the
  // host. Events with other names are answered but not recorded.
  app_state::TaskHost host() {
    return {[this](std::string_view name, std::string_view payload) {
              if (name != "updater:changed") return std::size_t{1};
              auto status = json::parse_json(payload).value();
              std::function<void(const json::Value&)> hook;
              {
                std::lock_guard hold(mutex_);
                statuses_.push_back(status);
                // Copied under the lock and called after it is released. The hook may then publish
                // or read statuses itself without waiting for a mutex its own thread holds.
                hook = on_status;
              }
              // Runs on the publishing thread, at that very point of the operation.
              if (hook) hook(status);
              return std::size_t{1};
            },
            [](std::function<void()> task) { task(); }};
  }
  std::vector<json::Value> statuses() {
    std::lock_guard hold(mutex_);
    return statuses_;
  }
  std::vector<std::string> states() {
    // Goes through statuses() and works on its copy. Taking the mutex here as well would lock it
    // twice.
    std::vector<std::string> out;
    for (const auto& s : statuses()) out.push_back(s.find("state")->as_string());
    return out;
  }
  // Set or clear it while no operation is publishing: the host copies it under the mutex, but an
  // assignment from a test does not take that mutex.
  std::function<void(const json::Value&)> on_status;
  void clear() {
    std::lock_guard hold(mutex_);
    statuses_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<json::Value> statuses_;
};

// Both values are pasted in without JSON escaping, so they must not contain quotes or backslashes.
// The path has to stay equal to latest_path(), where publish serves the manifest.
inline std::string config_json(const std::string& origin, const std::string& pubkey) {
  return R"({"endpoints":[")" + origin + R"(/v1/apps/lumivora-desktop/channels/stable/latest.json"],"pubkey":")" +
         pubkey + R"(","windows":{"installMode":"passive"}})";
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest()
      : server(dir.file("")),
        key(lumivora_test::make_minisign_key(dir.file(""), "release")),
        other_key(lumivora_test::make_minisign_key(dir.file(""), "other")) {
    fs::create_directories(dir.file("scratch"));
    context.host = log.host();
    context.state = std::make_shared<app_state::UpdaterState>();
    context.source.installed_version = "0.6.0";
    context.source.origin = server.origin();
    // Just the release key goes into the configuration, so a manifest signed with other_key has no
    // matching key there.
    context.source.config_json = config_json(server.origin(), key.pubkey_base64);
    context.cache_root = dir.file("cache") / "updater";
    context.ca_file = server.authority().bundle_path().string();
    artifact = dir.file("scratch") / "Lumivora-0.7.0-x86_64.AppImage";
    lumivora_test::make_test_appimage(artifact, "release 0.7.0");
  }

  // Built anew on each call, so a test can change its copy without touching later releases.
  lumivora_test::ReleaseSpec spec() const {
    lumivora_test::ReleaseSpec s;
    s.origin = server.origin();
    s.artifact = artifact;
    return s;
  }
  std::string latest_path() const { return "/v1/apps/lumivora-desktop/channels/stable/latest.json"; }
  // Serves the manifest of `s` as the latest release and the artifact at its address.
  void publish(const lumivora_test::ReleaseSpec& s, const std::string& artifact_bytes = "") {
    lumivora_test::FileAnswer manifest;
    manifest.body = lumivora_test::make_release_manifest(s, key, dir.file("scratch"));
    manifest.headers = {{"Content-Type", "application/json"}};
    server.serve(latest_path(), manifest);
    lumivora_test::FileAnswer file;
    file.body = artifact_bytes.empty() ? lumivora_test::read_file(s.artifact) : artifact_bytes;
    server.serve(lumivora_test::canonical_artifact_url(s).substr(server.origin().size()), file);
  }
  std::vector<fs::path> cache_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a cache directory that does not exist yet gives an empty list instead
    // of an exception.
    for (auto it = fs::recursive_directory_iterator(context.cache_root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path());
    return out;
  }

  // Members are built from top to bottom and destroyed in reverse. The directory comes first
  // because the server and the keys are made in it, and the log precedes the context that refers
  // to it.
  photo_engine_test::TempDir dir;
  lumivora_test::TestHttpsServer server;
  lumivora_test::MinisignKey key;
  lumivora_test::MinisignKey other_key;
  StatusLog log;
  updater::UpdaterContext context;
  fs::path artifact;
};

}  // namespace updater_test
