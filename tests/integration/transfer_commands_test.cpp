// Dovod Ezera and the secret commands through the real program's bridge: an
// upload with its "transfer:changed" events against the local HTTPS store, an
// edited photo shared as its committed rendition, an upload cut off by the
// end of the program and retried at the next start, and secrets kept in
// user-only files when no Secret Service runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures.h"
#include "https_server.h"
#include "upload_material.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::transfer_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}
std::string text(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : "";
}
std::string quoted(const std::string& s) { return json::write_json(json::Value(s)); }

using lumivora_test::base64_of_hex;
using lumivora_test::noise;

std::string file_sha256_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

// Mean of the three colour channels.
double mean_level(const photo_engine_test::Rgba& image) {
  double sum = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
  return sum / (3.0 * image.width * image.height);
}

double mean_difference(const photo_engine_test::Rgba& a, const photo_engine_test::Rgba& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
    sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / double(a.pixels.size());
}

class CloudSession {
 public:
  CloudSession(const TempDir& home, const lumivora_test::TestHttpsServer& store)
      : home_(home), store_(store), answers_(home) {
    start();
  }
  ~CloudSession() { stop(); }

  void start() {
    program_ = std::make_unique<Program>(
        home_, Program::Options{{"--headless"},
                                {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_.path()},
                                 {"LUMIVORA_TEST_UPLOAD_TRUST", store_.authority().bundle_path().string()},
                                 {"LUMIVORA_TEST_UPLOAD_ALLOWLIST", "127.0.0.1/bucket"},
                                 // No Secret Service: the test never reaches a real keyring.
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
                                "",
                                true});
    events_ = std::make_unique<EventStream>(*program_);
  }
  // Answers the program's exit code (-1 when it did not end in time).
  int stop() {
    events_.reset();
    int code = 0;
    if (program_) {
      program_->terminate();
      code = program_->wait();
    }
    program_.reset();
    return code;
  }
  Program& program() { return *program_; }
  EventStream& events() { return *events_; }

  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return parse(answer.body);
  }
  std::string refused(const std::string& command, const std::string& args) {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 400) << command << ": " << answer.body;
    return answer.body;
  }

  // Adds the folder through the dialog and answers the id of its one photo.
  std::string add_folder_with_one_photo(const std::string& folder) {
    answers_.answer(folder);
    const std::string root = text(ok("library_add_root"), "id");
    const std::string done = "{\"reason\":\"scanComplete\",\"rootId\":\"" + root + "\"}";
    for (;;) {
      auto event = events_->next("library:changed", 20s);
      EXPECT_TRUE(event) << "no end of the scan";
      if (!event || *event == done) break;
    }
    const auto page = ok("photo_list", "{}");
    return text(page.find("items")->as_array().at(0), "id");
  }

  // Saves the photo's edit as the editor does: a session, a commit with this exposure.
  void commit_exposure(const std::string& photo, double exposure) {
    const auto session = ok("photo_edit_begin", "{\"photoId\":\"" + photo + "\"}");
    json::Value document = *session.find("document");
    document["tone"]["adjustments"]["exposure"] = exposure;
    const auto saved = ok("photo_edit_commit", "{\"sessionId\":" + quoted(text(session, "id")) +
                                                   ",\"document\":" + json::write_json(document) + "}");
    EXPECT_NE(saved.find("edit"), nullptr) << "the edit was saved";
  }
  HttpAnswer fetch_photo_url(const std::string& url) const {
    const std::string_view host = "http://lumivora-photo.localhost";
    EXPECT_TRUE(url.starts_with(host)) << url;
    return program_->request("GET", url.substr(host.size()),
                             {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }

  std::string upload_url(const std::string& object) const {
    return store_.origin() + "/bucket/" + object + "?X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256";
  }
  std::string queue_input(const json::Value& asset, const std::string& id, const std::string& object) const {
    return "{\"input\":{\"id\":\"" + id + "\",\"photoId\":" + quoted(text(asset, "photoId")) +
           ",\"preparedAssetId\":" + quoted(text(asset, "assetId")) + ",\"title\":\"Dunes\",\"uploadUrl\":" +
           quoted(upload_url(object)) + ",\"method\":\"PUT\",\"headers\":{\"x-amz-checksum-sha256\":" +
           quoted(base64_of_hex(text(asset, "sha256"))) + "},\"shareId\":\"abc123\"}}";
  }

 private:
  const TempDir& home_;
  const lumivora_test::TestHttpsServer& store_;
  DialogAnswers answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

class CloudCommands : public ::testing::Test {
 protected:
  CloudCommands() : store(home.path()) { store.accept_uploads("/bucket/"); }
  TempDir home;
  lumivora_test::TestHttpsServer store;
};

TEST_F(CloudCommands, UploadsThroughTheBridgeWithTransferEvents) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  photo_engine_test::write_jpeg(folder + "/dunes.jpg", noise(1024, 512));
  CloudSession session(home, store);
  const std::string photo = session.add_folder_with_one_photo(folder);

  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  EXPECT_EQ(text(asset, "fileName"), "dunes.jpg");
  const std::string id = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  const auto queued = session.ok("transfer_queue", session.queue_input(asset, id, "dunes.jpg"));
  EXPECT_EQ(text(queued, "status"), "queued");
  EXPECT_EQ(text(parse(*session.events().next("transfer:changed")), "status"), "queued");

  const auto uploaded = session.ok("transfer_start", "{\"transferId\":\"" + id + "\"}");
  EXPECT_EQ(text(uploaded, "status"), "processing");
  std::vector<std::string> seen;
  while (seen.empty() || seen.back() != "processing") {
    auto event = session.events().next("transfer:changed");
    ASSERT_TRUE(event) << "no processing event";
    seen.push_back(text(parse(*event), "status"));
  }
  EXPECT_EQ(seen.front(), "uploading");
  EXPECT_EQ(store.requests().at(0).status, 200);
  EXPECT_EQ(store.requests().at(0).headers.at("x-amz-checksum-sha256"), base64_of_hex(text(asset, "sha256")));

  const auto completed = session.ok(
      "transfer_complete", "{\"transferId\":\"" + id + "\",\"shareUrl\":\"https://lumivora.app/s/abc123\"}");
  EXPECT_EQ(text(completed, "status"), "completed");
  const auto listed = session.ok("transfer_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text(listed.as_array()[0], "shareUrl"), "https://lumivora.app/s/abc123");

  // An input without an upload address is refused by the argument reader.
  EXPECT_NE(session.refused("transfer_queue", "{\"input\":{\"photoId\":\"x\"}}").find("missing field"),
            std::string::npos);
  // The presigned address never reaches standard error.
  session.stop();
  for (const auto& entry : fs::directory_iterator(home.path()))
    if (entry.path().filename().string().starts_with("stderr-")) {
      std::ifstream in(entry.path());
      const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(all.find("X-Amz-SignedHeaders"), std::string::npos);
      EXPECT_EQ(all.find("/bucket/"), std::string::npos);
    }
}

// The committed "share" rendition of an edited photo in the derivative cache.
fs::path share_rendition(const TempDir& home, const std::string& photo, std::uint64_t revision) {
  const std::string prefix = photo + "-edit-r" + std::to_string(revision) + "-share-";
  for (const auto& entry : fs::directory_iterator(home.path() + "/cache/app.lumivora.desktop/photos"))
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  ADD_FAILURE() << "no share rendition of revision " << revision;
  return {};
}

TEST_F(CloudCommands, AnEditedPhotoIsSharedAsItsCommittedRendition) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  const photo_engine_test::Rgba original = photo_engine_test::solid(2048, 1024, 70, 90, 110);
  photo_engine_test::write_jpeg(folder + "/pano.jpg", original);
  CloudSession session(home, store);
  const std::string photo = session.add_folder_with_one_photo(folder);
  session.commit_exposure(photo, 1.5);

  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  ASSERT_EQ(text(asset, "fileName"), "pano-edited.jpg");
  EXPECT_EQ(text(asset, "contentType"), "image/jpeg");
  EXPECT_EQ(json::write_json(*asset.find("revision")), "1");
  const fs::path rendition = share_rendition(home, photo, 1);
  EXPECT_EQ(text(asset, "sha256"), file_sha256_hex(rendition));
  EXPECT_EQ(asset.find("fileSizeBytes")->as_uint(), fs::file_size(rendition));

  // The rendition is the committed edit: the display the viewer shows once it is rendered.
  while (auto event = session.events().next("photo:edit-rendered", 120s))
    if (event->find(photo) != std::string::npos) break;
  const auto record = session.ok("photo_get", "{\"photoId\":\"" + photo + "\"}");
  const HttpAnswer display = session.fetch_photo_url(text(record, "displayUrl"));
  ASSERT_EQ(display.status, 200);
  const auto shown = photo_engine_test::read_jpeg(home.file("display.jpg", display.body));
  const auto shared = photo_engine_test::read_jpeg(rendition);
  ASSERT_EQ(shared.width, 2048u);
  ASSERT_EQ(shared.height, 1024u);
  EXPECT_LT(mean_difference(shared, shown), 1.0);
  EXPECT_GT(mean_level(shared), mean_level(original) + 40) << "the shared file is brighter, as edited";

  // The thumbnail sent along is rendered from the same file.
  const HttpAnswer thumbnail = session.program().invoke("photo_share_thumbnail", "{\"photoId\":\"" + photo + "\"}");
  ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
  const auto small = photo_engine_test::read_jpeg(home.file("share-thumbnail.jpg", thumbnail.body));
  EXPECT_EQ(small.width, 1024u);
  EXPECT_NEAR(mean_level(small), mean_level(shared), 2);

  // The store receives the rendition's bytes.
  const std::string id = "1d2e3f40-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  session.ok("transfer_queue", session.queue_input(asset, id, "pano-edited.jpg"));
  const auto uploaded = session.ok("transfer_start", "{\"transferId\":\"" + id + "\"}");
  EXPECT_EQ(text(uploaded, "status"), "processing");
  EXPECT_EQ(store.requests().back().body_sha256_base64, base64_of_hex(file_sha256_hex(rendition)));
  EXPECT_EQ(store.requests().back().body_bytes, fs::file_size(rendition));
}

TEST_F(CloudCommands, APhotoEditedAfterItsUploadWasQueuedIsNotSent) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  photo_engine_test::write_jpeg(folder + "/pano.jpg", photo_engine_test::solid(1024, 512, 70, 90, 110));
  CloudSession session(home, store);
  const std::string photo = session.add_folder_with_one_photo(folder);
  session.commit_exposure(photo, 1);
  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  const std::string id = "2e3f4051-6b7c-4d8e-9f0a-1b2c3d4e5f60";
  session.ok("transfer_queue", session.queue_input(asset, id, "pano-edited.jpg"));
  session.commit_exposure(photo, -1);

  const std::string changed = "The prepared photo changed after this transfer started. Start a new Dovod Ezera.";
  EXPECT_EQ(session.refused("transfer_start", "{\"transferId\":\"" + id + "\"}"), quoted(changed));
  const auto listed = session.ok("transfer_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text(listed.as_array()[0], "status"), "failed");
  EXPECT_EQ(text(listed.as_array()[0], "errorMessage"), changed);
  // A retry prepares the photo as it is now, which is not what the transfer was made for.
  EXPECT_EQ(session.refused("transfer_retry", "{\"transferId\":\"" + id + "\",\"uploadUrl\":" +
                                                 quoted(session.upload_url("pano-edited.jpg")) +
                                                 ",\"headers\":{\"x-amz-checksum-sha256\":" +
                                                 quoted(base64_of_hex(text(asset, "sha256"))) + "}}"),
            quoted(changed));
  // The asset prepared before the edit no longer queues.
  EXPECT_EQ(session.refused("transfer_queue", session.queue_input(asset, "3f405162-7c8d-4e9f-8a1b-2c3d4e5f6071",
                                                                  "pano-edited.jpg")),
            quoted("The prepared photo changed before the upload started. Prepare Dovod Ezera again."));
  EXPECT_TRUE(store.requests().empty()) << "nothing reached the store";
}

TEST_F(CloudCommands, AnUploadCutOffByTheEndOfTheProgramIsRetriedAtTheNextStart) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  photo_engine_test::write_jpeg(folder + "/wide.jpg", noise(4096, 2048));
  const std::string id = "0c9b8a7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d";
  {
    CloudSession session(home, store);
    const std::string photo = session.add_folder_with_one_photo(folder);
    const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
    session.ok("transfer_queue", session.queue_input(asset, id, "wide.jpg"));
    lumivora_test::UploadBehaviour stall;
    stall.stall_after = 65536;
    store.set_upload_behaviour(stall);
    HttpAnswer started;
    std::thread upload([&] {
      try {
        started = session.program().invoke("transfer_start", "{\"transferId\":\"" + id + "\"}");
      } catch (const std::exception&) {
        // The program ended before it answered.
      }
    });
    ASSERT_TRUE(store.wait_for([](const auto& seen) { return !seen.empty() && seen[0].body_bytes >= 65536; }));
    // The program ends in the middle of the upload, and does not wait for it: the upload gives
    // up and is answered while the program still answers, and the store, which holds the body
    // until it is released, has not seen the end of it.
    EXPECT_EQ(session.stop(), 0);
    upload.join();
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body, "\"Upload interrupted; retry to continue\"");
    const auto seen = store.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].body_complete);
    EXPECT_EQ(seen[0].status, 0);
  }
  store.release();
  store.set_upload_behaviour({});

  CloudSession session(home, store);
  const auto listed = session.ok("transfer_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text(listed.as_array()[0], "status"), "failed");
  EXPECT_EQ(text(listed.as_array()[0], "errorMessage"), "Upload interrupted; retry to continue");

  const std::string photo = text(listed.as_array()[0], "photoId");
  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  const auto retried = session.ok(
      "transfer_retry", "{\"transferId\":\"" + id + "\",\"preparedAssetId\":" + quoted(text(asset, "assetId")) +
                            ",\"uploadUrl\":" + quoted(session.upload_url("wide-again.jpg")) +
                            ",\"headers\":{\"x-amz-checksum-sha256\":" + quoted(base64_of_hex(text(asset, "sha256"))) +
                            "}}");
  EXPECT_EQ(text(retried, "status"), "processing");
  EXPECT_EQ(store.requests().back().status, 200);
  EXPECT_TRUE(store.requests().back().body_complete);
}

TEST_F(CloudCommands, SecretsWithoutASecretServiceAreUserOnlyFiles) {
  CloudSession session(home, store);
  EXPECT_EQ(session.program().invoke("store_secret", R"({"key":"oauth.access-token","value":"tok"})").body, "null");
  EXPECT_EQ(session.program().invoke("read_secret", R"({"key":"oauth.access-token"})").body, "\"tok\"");
  EXPECT_EQ(session.refused("read_secret", R"({"key":"../escape"})"), "\"Invalid secure-storage key\"");
  const fs::path folder = home.path() + "/data/app.lumivora.desktop/secure-storage";
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  EXPECT_EQ(session.program().invoke("delete_secret", R"({"key":"oauth.access-token"})").body, "null");
  EXPECT_EQ(session.program().invoke("read_secret", R"({"key":"oauth.access-token"})").body, "null");
  EXPECT_NE(session.program().stderr_text().find("secure-storage-unencrypted"), std::string::npos);
}

}  // namespace
}  // namespace lumivora::testing::transfer_commands
