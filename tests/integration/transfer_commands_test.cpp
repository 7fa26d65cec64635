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
#include "release_fixture.h"
#include "upload_material.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::transfer_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Text that is not JSON fails the test but gives back a default value, so the test can carry on.
json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}
// A missing member and one that is not a string both read as empty, so a comparison fails with a
// message instead of dereferencing null.
std::string text(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : "";
}
// Serves two ends: building arguments with proper escaping, and comparing refusals, whose bodies
// are JSON strings with their quotes.
std::string quoted(const std::string& s) { return json::write_json(json::Value(s)); }

using lumivora_test::base64_of_hex;
using lumivora_test::noise;

// The hex text takes two characters for each digest byte and one for the closing null. The
// returned pointer refers to the local buffer and is copied into the string before that buffer
// goes away.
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
  // Steps over four bytes a pixel and leaves the fourth out. A solid picture of 70, 90 and 110 has
  // the level 90.
  double sum = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
  return sum / (3.0 * image.width * image.height);
}

// Averages over all four channels, so an equal alpha lowers the result: differences of 4, 4, 4 and
// 0 give 3. Pictures of different sizes fail the test, and the loop then stays within the shorter
// one.
double mean_difference(const photo_engine_test::Rgba& a, const photo_engine_test::Rgba& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
    sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / double(a.pixels.size());
}

// Runs the program on a home folder against a test store and can end it early. It keeps references
// to both, so they must outlive it. Building a second session on the same home is how a test
// starts the program again with its saved state.
class CloudSession {
 public:
  CloudSession(const TempDir& home, const lumivora_test::TestHttpsServer& store,
               std::map<std::string, std::string> extra_env = {})
      : home_(home), store_(store), answers_(home), extra_env_(std::move(extra_env)) {
    start();
  }
  ~CloudSession() { stop(); }

  void start() {
    std::map<std::string, std::string> env{{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_.path()},
                                           {"LUMIVORA_TEST_UPLOAD_TRUST", store_.authority().bundle_path().string()},
                                           {"LUMIVORA_TEST_UPLOAD_ALLOWLIST", "127.0.0.1/bucket"},
                                           // No Secret Service: the test never reaches a real keyring.
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    // Inserting does not replace a key that is already there, so the extra variables can only add
    // to the ones above.
    env.insert(extra_env_.begin(), extra_env_.end());
    program_ = std::make_unique<Program>(home_, Program::Options{{"--headless"}, env, "", true});
    events_ = std::make_unique<EventStream>(*program_);
  }
  // Answers the program's exit code (-1 when it did not end in time).
  int stop() {
    // The event stream depends on the program, so it is closed first. A second call finds no
    // program and answers 0, which lets a test stop the session itself and leave the destructor
    // nothing to do.
    events_.reset();
    int code = 0;
    if (program_) {
      program_->terminate();
      code = program_->wait();
    }
    program_.reset();
    return code;
  }
  // Valid only while the program runs: after a stop the pointer is null.
  Program& program() { return *program_; }
  EventStream& events() { return *events_; }

  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return parse(answer.body);
  }
  // The body keeps its JSON quotes, so callers compare it with a quoted text or search within it.
  std::string refused(const std::string& command, const std::string& args) {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 400) << command << ": " << answer.body;
    return answer.body;
  }

  // Adds the folder through the dialog and answers the id of its one photo.
  std::string add_folder_with_one_photo(const std::string& folder) {
    // The dialog's answer has to be waiting before the command that opens the dialog.
    answers_.answer(folder);
    const std::string root = text(ok("library_add_root"), "id");
    // The event is compared as exact text, including the order of its keys.
    const std::string done = "{\"reason\":\"scanComplete\",\"rootId\":\"" + root + "\"}";
    // Other library events are passed over until the scan of this very root ends. Only then is the
    // photo certain to be listed. Twenty seconds without an event fail the check and leave the
    // loop.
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
    // Starts from the document the session hands out and changes one value, so the rest of the
    // edit stays as the program made it.
    json::Value document = *session.find("document");
    document["tone"]["adjustments"]["exposure"] = exposure;
    const auto saved = ok("photo_edit_commit", "{\"sessionId\":" + quoted(text(session, "id")) +
                                                   ",\"document\":" + json::write_json(document) + "}");
    EXPECT_NE(saved.find("edit"), nullptr) << "the edit was saved";
  }
  HttpAnswer fetch_photo_url(const std::string& url) const {
    const std::string_view host = "http://lumivora-photo.localhost";
    EXPECT_TRUE(url.starts_with(host)) << url;
    // Cutting off the scheme and host leaves the path with its leading slash. The Host header then
    // directs the request to the photo host.
    return program_->request(
        "GET", url.substr(host.size()),
        {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }

  // The path lies under /bucket/, which both the store's upload rule and the program's allowlist
  // name. The query has the form of a presigned address; "%3B" is an escaped semicolon between the
  // two signed header names.
  std::string upload_url(const std::string& object) const {
    return store_.origin() + "/bucket/" + object + "?X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256";
  }
  // Photo, asset and checksum all come from the prepared asset, so the transfer matches what was
  // prepared. The asset gives its hash in hex, while the header needs the same digest in base64.
  // The id and the object name are inserted as they are and must need no escaping.
  std::string queue_input(const json::Value& asset, const std::string& id, const std::string& object) const {
    return "{\"input\":{\"id\":\"" + id + "\",\"photoId\":" + quoted(text(asset, "photoId")) +
           ",\"preparedAssetId\":" + quoted(text(asset, "assetId")) +
           ",\"title\":\"Dunes\",\"uploadUrl\":" + quoted(upload_url(object)) +
           ",\"method\":\"PUT\",\"headers\":{\"x-amz-checksum-sha256\":" +
           quoted(base64_of_hex(text(asset, "sha256"))) + "},\"shareId\":\"abc123\"}}";
  }

 private:
  const TempDir& home_;
  const lumivora_test::TestHttpsServer& store_;
  DialogAnswers answers_;
  std::map<std::string, std::string> extra_env_;
  // The stream is declared after the program it reads from, so it is also destroyed before it.
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

class CloudCommands : public ::testing::Test {
 protected:
  CloudCommands() : store(home.path()) { store.accept_uploads("/bucket/"); }
  // Members are built in the order they are declared. The store is given the path of this folder,
  // so the folder must come first.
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
  // Events arrive in order, so the first one must already belong to the queueing.
  EXPECT_EQ(text(parse(*session.events().next("transfer:changed")), "status"), "queued");

  // The answer comes when the store has taken the photo. The transfer then stays at "processing"
  // until it is completed with the share address.
  const auto uploaded = session.ok("transfer_start", "{\"transferId\":\"" + id + "\"}");
  EXPECT_EQ(text(uploaded, "status"), "processing");
  std::vector<std::string> seen;
  // The number of "uploading" events is not fixed, so they are collected until "processing"
  // appears, and only the first and the last are checked.
  while (seen.empty() || seen.back() != "processing") {
    auto event = session.events().next("transfer:changed");
    ASSERT_TRUE(event) << "no processing event";
    seen.push_back(text(parse(*event), "status"));
  }
  EXPECT_EQ(seen.front(), "uploading");
  EXPECT_EQ(store.requests().at(0).status, 200);
  EXPECT_EQ(store.requests().at(0).headers.at("x-amz-checksum-sha256"), base64_of_hex(text(asset, "sha256")));

  const auto completed =
      session.ok("transfer_complete", "{\"transferId\":\"" + id + "\",\"shareUrl\":\"https://lumivora.app/s/abc123\"}");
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

// Peers that stall: 20 uploads to stores that take the photo and never answer
// or answer a byte a second, 10 update downloads of an installer sent a byte a
// second. Meanwhile every command and thumbnail is served, and a cancel frees
// each transfer and its connection.
TEST_F(CloudCommands, StalledPeersNeverHoldThePageUp) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  photo_engine_test::write_jpeg(folder + "/dunes.jpg", noise(1024, 512));
  lumivora_test::UploadBehaviour silent;
  // This store reads the whole photo and then keeps its answer back.
  silent.hold_answer = true;
  store.set_upload_behaviour(silent);
  // Shares the certificate authority of the first store, so one trust bundle is enough for both.
  lumivora_test::TestHttpsServer trickler(home.path(), store.shared_authority());
  trickler.accept_uploads("/bucket/");
  lumivora_test::UploadBehaviour trickle;
  trickle.trickle_answer = true;
  trickler.set_upload_behaviour(trickle);

  const auto key = lumivora_test::make_minisign_key(home.path(), "release");
  lumivora_test::ReleaseSpec release;
  release.origin = trickler.origin();
  release.artifact = fs::path(home.path()) / release.file_name;
  lumivora_test::make_test_appimage(release.artifact, "release 0.7.0");
  lumivora_test::FileAnswer manifest;
  manifest.body = lumivora_test::make_release_manifest(release, key, home.path());
  trickler.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", manifest);
  lumivora_test::FileAnswer installer;
  installer.body = lumivora_test::read_file(release.artifact);
  installer.trickle = true;
  // The address without its origin is the target as the server sees it. It is used both to serve
  // the installer and to recognise the request for it.
  const std::string installer_path = lumivora_test::canonical_artifact_url(release).substr(trickler.origin().size());
  trickler.serve(installer_path, installer);

  CloudSession session(home, store,
                       {{"LUMIVORA_TEST_UPDATE_ORIGIN", trickler.origin()},
                        {"LUMIVORA_TEST_UPDATE_TRUST", store.authority().bundle_path().string()},
                        {"LUMIVORA_TEST_UPDATER_PUBKEY", key.pubkey_base64},
                        // Only a cancel ends these transfers, however long the test takes.
                        {"LUMIVORA_TEST_NETWORK_STALL_MS", "3600000"}});
  const std::string photo = session.add_folder_with_one_photo(folder);
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    // Two hex digits and the closing null. Together with the ten digits of the prefix they fill
    // the last group of the UUID, from "00" to "13" for 0 to 19.
    char suffix[3];
    std::snprintf(suffix, sizeof suffix, "%02x", i);
    ids.push_back("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a" + std::string(suffix));
    const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
    std::string input = session.queue_input(asset, ids.back(), "dunes-" + std::to_string(i) + ".jpg");
    // Transfers with an odd number go to the other store, which makes ten for each.
    if (i % 2) input.replace(input.find(store.origin()), store.origin().size(), trickler.origin());
    EXPECT_EQ(text(session.ok("transfer_queue", input), "status"), "queued");
  }
  // Sized before the threads start, because each thread writes to its own element and the vectors
  // must not move them.
  std::vector<HttpAnswer> uploads(ids.size()), downloads(10);
  std::vector<std::thread> calls;
  for (std::size_t i = 0; i < ids.size(); ++i)
    calls.emplace_back(
        [&, i] { uploads[i] = session.program().invoke("transfer_start", "{\"transferId\":\"" + ids[i] + "\"}"); });
  // The two stores stall at different points. The silent one never sets a status, so a complete
  // body is what counts there. The slow one has begun its answer, so a status that is set is what
  // counts.
  const auto held = [](const std::vector<lumivora_test::RecordedRequest>& seen, bool answering) {
    return std::count_if(seen.begin(), seen.end(), [&](const auto& r) {
      return r.method == "PUT" && (answering ? r.status != 0 : r.body_complete);
    });
  };
  // Both waits must succeed before the test goes on, so that all twenty uploads are stuck when the
  // other commands are tried.
  ASSERT_TRUE(store.wait_for([&](const auto& seen) { return held(seen, false) == 10; }, 120s));
  ASSERT_TRUE(trickler.wait_for([&](const auto& seen) { return held(seen, true) == 10; }, 120s));
  // The manifest is sent at full speed and only the installer trickles, so this check can finish.
  EXPECT_EQ(text(session.ok("updater_check"), "state"), "available");
  // The loop variable is itself a reference, so the lambda refers to the vector's element and not
  // to something that ends with the iteration.
  for (auto& answer : downloads) calls.emplace_back([&] { answer = session.program().invoke("updater_download"); });
  const auto installer_sent = [&](const auto& seen) {
    return std::any_of(seen.begin(), seen.end(),
                       [&](const auto& r) { return r.target == installer_path && r.status == 200; });
  };
  // One installer request that is being answered is enough to go on; the other calls may still be
  // on their way.
  ASSERT_TRUE(trickler.wait_for(installer_sent, 120s));

  // Commands and pictures are served beside them.
  const auto listed = session.ok("photo_list", "{}");
  ASSERT_EQ(listed.find("items")->as_array().size(), 1u);
  const auto thumbnail = session.fetch_photo_url(text(listed.find("items")->as_array()[0], "thumbnailUrl"));
  EXPECT_EQ(thumbnail.status, 200);
  // Shows that the download is still running while the commands around it are served.
  EXPECT_EQ(text(session.ok("updater_status"), "state"), "downloading");
  EXPECT_EQ(session.ok("transfer_list").as_array().size(), 20u);

  for (const auto& id : ids)
    EXPECT_EQ(text(session.ok("transfer_cancel", "{\"transferId\":\"" + id + "\"}"), "status"), "cancelled");
  // A download still on its way to the updater when the cancel came starts after it: cancel until all have ended.
  std::atomic<bool> all_ended = false;
  // The cancel command answers null each time, whether or not a download is running at that
  // moment, so it can be repeated freely.
  std::thread ender([&] {
    while (!all_ended) EXPECT_EQ(session.program().invoke("updater_cancel_download").body, "null");
  });
  // The callers are joined while the cancelling still goes on. Setting the flag first could leave
  // a late download running, and with the stall limit at an hour the join would wait for it.
  for (auto& call : calls) call.join();
  all_ended = true;
  ender.join();
  // Each blocked call returns the cancelled transfer as its own answer, apart from what the cancel
  // command answered.
  for (const auto& answer : uploads) EXPECT_EQ(text(parse(answer.body), "status"), "cancelled") << answer.body;
  for (const auto& answer : downloads) EXPECT_EQ(answer.body, quoted("The update download was cancelled"));
  // Every connection to the stores is closed.
  const auto closed = [](const auto& seen) {
    return std::all_of(seen.begin(), seen.end(), [](const auto& r) { return r.closed; });
  };
  EXPECT_TRUE(store.wait_for(closed, 60s));
  EXPECT_TRUE(trickler.wait_for(closed, 60s));
  // The checks above look from the stores' end; this one looks at the sockets of the program
  // itself.
  EXPECT_EQ(sockets_serving(session.program().pid(), {store.port(), trickler.port()}), 0u);
}

// The committed "share" rendition of an edited photo in the derivative cache.
fs::path share_rendition(const TempDir& home, const std::string& photo, std::uint64_t revision) {
  // For revision 1 the prefix is the photo's id followed by "-edit-r1-share-". What follows it in
  // the file name is left open.
  const std::string prefix = photo + "-edit-r" + std::to_string(revision) + "-share-";
  for (const auto& entry : fs::directory_iterator(home.path() + "/cache/app.lumivora.desktop/photos"))
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  // Records a failure and answers an empty path, so the checks that read the file fail as well.
  ADD_FAILURE() << "no share rendition of revision " << revision;
  return {};
}

TEST_F(CloudCommands, AnEditedPhotoIsSharedAsItsCommittedRendition) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  // A single colour makes the effect of the exposure easy to measure: the mean level is (70 + 90 +
  // 110) / 3 = 90.
  const photo_engine_test::Rgba original = photo_engine_test::solid(2048, 1024, 70, 90, 110);
  photo_engine_test::write_jpeg(folder + "/pano.jpg", original);
  CloudSession session(home, store);
  const std::string photo = session.add_folder_with_one_photo(folder);
  session.commit_exposure(photo, 1.5);

  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  ASSERT_EQ(text(asset, "fileName"), "pano-edited.jpg");
  EXPECT_EQ(text(asset, "contentType"), "image/jpeg");
  // Written back as JSON, the number gives the text "1": the first commit makes revision 1.
  EXPECT_EQ(json::write_json(*asset.find("revision")), "1");
  const fs::path rendition = share_rendition(home, photo, 1);
  // The hash announced for the upload must be that of the file on disk, since the checksum header
  // is made from it.
  EXPECT_EQ(text(asset, "sha256"), file_sha256_hex(rendition));
  EXPECT_EQ(asset.find("fileSizeBytes")->as_uint(), fs::file_size(rendition));

  // The rendition is the committed edit: the display the viewer shows once it is rendered.
  while (auto event = session.events().next("photo:edit-rendered", 120s))
    if (event->find(photo) != std::string::npos) break;
  // Asked only after the render event for this photo, so that the display address leads to the
  // edited picture.
  const auto record = session.ok("photo_get", "{\"photoId\":\"" + photo + "\"}");
  const HttpAnswer display = session.fetch_photo_url(text(record, "displayUrl"));
  ASSERT_EQ(display.status, 200);
  const auto shown = photo_engine_test::read_jpeg(home.file("display.jpg", display.body));
  const auto shared = photo_engine_test::read_jpeg(rendition);
  ASSERT_EQ(shared.width, 2048u);
  ASSERT_EQ(shared.height, 1024u);
  // Display and rendition are separate JPEG files, so small differences are allowed, but less than
  // one level on average.
  EXPECT_LT(mean_difference(shared, shown), 1.0);
  // The original lies at 90, so the shared picture must be above 130. An unedited file would fail
  // here.
  EXPECT_GT(mean_level(shared), mean_level(original) + 40) << "the shared file is brighter, as edited";

  // The thumbnail sent along is rendered from the same file.
  const HttpAnswer thumbnail = session.program().invoke("photo_share_thumbnail", "{\"photoId\":\"" + photo + "\"}");
  ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
  const auto small = photo_engine_test::read_jpeg(home.file("share-thumbnail.jpg", thumbnail.body));
  EXPECT_EQ(small.width, 1024u);
  // Scaling and compressing again may shift the level a little, but two levels are far less than
  // the edit's change of more than 40, so a thumbnail of the unedited photo would not pass.
  EXPECT_NEAR(mean_level(small), mean_level(shared), 2);

  // The store receives the rendition's bytes.
  const std::string id = "1d2e3f40-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  session.ok("transfer_queue", session.queue_input(asset, id, "pano-edited.jpg"));
  const auto uploaded = session.ok("transfer_start", "{\"transferId\":\"" + id + "\"}");
  EXPECT_EQ(text(uploaded, "status"), "processing");
  // The store computed this digest from the bytes it received, so it closes the chain from the
  // file on disk to the upload.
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
  // Committed after the queueing, so the photo no longer matches the asset the transfer was made
  // for.
  session.commit_exposure(photo, -1);

  const std::string changed = "The prepared photo changed after this transfer started. Start a new Dovod Ezera.";
  EXPECT_EQ(session.refused("transfer_start", "{\"transferId\":\"" + id + "\"}"), quoted(changed));
  const auto listed = session.ok("transfer_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(text(listed.as_array()[0], "status"), "failed");
  // The message that refused the start is also kept with the transfer, here without the JSON
  // quotes.
  EXPECT_EQ(text(listed.as_array()[0], "errorMessage"), changed);
  // A retry prepares the photo as it is now, which is not what the transfer was made for.
  EXPECT_EQ(session.refused(
                "transfer_retry",
                "{\"transferId\":\"" + id + "\",\"uploadUrl\":" + quoted(session.upload_url("pano-edited.jpg")) +
                    ",\"headers\":{\"x-amz-checksum-sha256\":" + quoted(base64_of_hex(text(asset, "sha256"))) + "}}"),
            quoted(changed));
  // The asset prepared before the edit no longer queues.
  EXPECT_EQ(session.refused("transfer_queue",
                            session.queue_input(asset, "3f405162-7c8d-4e9f-8a1b-2c3d4e5f6071", "pano-edited.jpg")),
            quoted("The prepared photo changed before the upload started. Prepare Dovod Ezera again."));
  // Covers all three attempts above: the start, the retry and the new queueing were each refused
  // before a request was made.
  EXPECT_TRUE(store.requests().empty()) << "nothing reached the store";
}

TEST_F(CloudCommands, AnUploadCutOffByTheEndOfTheProgramIsRetriedAtTheNextStart) {
  const std::string folder = home.path() + "/pictures";
  fs::create_directories(folder);
  // Noise compresses badly, so this picture gives a file well above the 65536 bytes after which
  // the store stops reading. The program can therefore be ended in the middle of the body.
  photo_engine_test::write_jpeg(folder + "/wide.jpg", noise(4096, 2048));
  const std::string id = "0c9b8a7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d";
  {
    CloudSession session(home, store);
    const std::string photo = session.add_folder_with_one_photo(folder);
    const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
    session.ok("transfer_queue", session.queue_input(asset, id, "wide.jpg"));
    lumivora_test::UploadBehaviour stall;
    stall.stall_after = 65536;
    // Set before the upload starts, so that its first request already stalls.
    store.set_upload_behaviour(stall);
    HttpAnswer started;
    // The call blocks until the upload ends, so it runs beside the test. An exception that left
    // the thread would end the whole test process, which is why it is caught here.
    std::thread upload([&] {
      try {
        started = session.program().invoke("transfer_start", "{\"transferId\":\"" + id + "\"}");
      } catch (const std::exception&) {
        // The program ended before it answered.
      }
    });
    // Waits until the store holds part of the photo. Without this the program might be ended
    // before the upload had begun.
    ASSERT_TRUE(store.wait_for([](const auto& seen) { return !seen.empty() && seen[0].body_bytes >= 65536; }));
    // The program ends in the middle of the upload, and does not wait for it: the upload gives
    // up and is answered while the program still answers, and the store, which holds the body
    // until it is released, has not seen the end of it.
    EXPECT_EQ(session.stop(), 0);
    // The thread writes the answer, so it must be finished before the answer is read.
    upload.join();
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(started.body, "\"Upload interrupted; retry to continue\"");
    const auto seen = store.requests();
    ASSERT_EQ(seen.size(), 1u);
    // An incomplete body with no status shows that the upload was given up, not finished while the
    // program was ending.
    EXPECT_FALSE(seen[0].body_complete);
    EXPECT_EQ(seen[0].status, 0);
  }
  // Lets the store go on from the stalled request, and the default behaviour set next allows the
  // retry to run to its end.
  store.release();
  store.set_upload_behaviour({});

  CloudSession session(home, store);
  const auto listed = session.ok("transfer_list");
  ASSERT_EQ(listed.as_array().size(), 1u);
  // The transfer survived in the saved state. It is listed as failed with the same message the
  // interrupted call received, and it is not started again by itself.
  EXPECT_EQ(text(listed.as_array()[0], "status"), "failed");
  EXPECT_EQ(text(listed.as_array()[0], "errorMessage"), "Upload interrupted; retry to continue");

  // The photo's id is taken from the saved transfer, which is all that a new run needs to prepare
  // the photo again.
  const std::string photo = text(listed.as_array()[0], "photoId");
  const auto asset = session.ok("photo_prepare_share", "{\"photoId\":\"" + photo + "\"}");
  // The retry keeps the transfer's id but brings a newly prepared asset, a new upload address and
  // the checksum to go with it.
  const auto retried =
      session.ok("transfer_retry",
                 "{\"transferId\":\"" + id + "\",\"preparedAssetId\":" + quoted(text(asset, "assetId")) +
                     ",\"uploadUrl\":" + quoted(session.upload_url("wide-again.jpg")) +
                     ",\"headers\":{\"x-amz-checksum-sha256\":" + quoted(base64_of_hex(text(asset, "sha256"))) + "}}");
  EXPECT_EQ(text(retried, "status"), "processing");
  // The last request is the retry; the one cut off earlier was recorded before it.
  EXPECT_EQ(store.requests().back().status, 200);
  EXPECT_TRUE(store.requests().back().body_complete);
}

TEST_F(CloudCommands, SecretsWithoutASecretServiceAreUserOnlyFiles) {
  CloudSession session(home, store);
  EXPECT_EQ(session.program().invoke("store_secret", R"({"key":"oauth.access-token","value":"tok"})").body, "null");
  EXPECT_EQ(session.program().invoke("read_secret", R"({"key":"oauth.access-token"})").body, "\"tok\"");
  // The key contains a path that leads out of the folder, and it is refused before anything is
  // read.
  EXPECT_EQ(session.refused("read_secret", R"({"key":"../escape"})"), "\"Invalid secure-storage key\"");
  const fs::path folder = home.path() + "/data/app.lumivora.desktop/secure-storage";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask leaves only the permission bits, without the file type. The folder is open to its
  // owner alone, and the files in it may be read and written by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  EXPECT_EQ(session.program().invoke("delete_secret", R"({"key":"oauth.access-token"})").body, "null");
  // Reading a key that is gone answers null with no error, so a deleted secret looks like one that
  // was never stored.
  EXPECT_EQ(session.program().invoke("read_secret", R"({"key":"oauth.access-token"})").body, "null");
  // The log has to say that the secrets are kept unencrypted when the files stand in for the
  // Secret Service.
  EXPECT_NE(session.program().stderr_text().find("secure-storage-unencrypted"), std::string::npos);
}

}  // namespace
}  // namespace lumivora::testing::transfer_commands
