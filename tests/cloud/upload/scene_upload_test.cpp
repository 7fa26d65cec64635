// A tour scene's picture sent to its presigned address: the checks, the
// "tour:upload" progress, the kinds of failure and the cancel.
#include "upload/scene_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/file_digest.h"
#include "upload/share_preparation.h"
#include "upload_fixture.h"

namespace scene_upload_cases {

using namespace lumivora;
using namespace upload_test;

namespace {

// Sends scene pictures to the local HTTPS store of the upload fixture and checks the answer, the
// progress events and what the store received. scene() writes a real file and fills in a size,
// hash and headers that match it, so an upload passes until a test changes one field. Refused
// input must never reach the store; failures after that begin with their kind.
class SceneUploadTest : public UploadTest {
 protected:
  upload::SceneUpload scene(std::size_t bytes, const std::string& id = "scene-1") {
    // The file is named by its size, so scenes of equal size share one file with the same content.
    const auto path = dir.file("scene-" + std::to_string(bytes) + ".jpg");
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'j');
    upload::SceneUpload up;
    up.upload_id = id;
    up.url = upload_url("scene.jpg");
    up.picture_path = path.string();
    up.file_size = bytes;
    up.sha256 = *platform::hash_file_sha256(path.string());
    up.headers = checksum_headers(up.sha256);
    return up;
  }
  std::vector<std::uint64_t> sent_values() {
    std::vector<std::uint64_t> out;
    for (const auto& e : events.named("tour:upload"))
      out.push_back(static_cast<std::uint64_t>(e.payload.find("sent")->as_double()));
    return out;
  }
};

TEST_F(SceneUploadTest, SendsThePictureInChunksWithProgress) {
  for (std::size_t bytes : {std::size_t{262144}, std::size_t{262145}}) {
    // Clears the events of the round before, so the count below belongs to one upload.
    events.clear();
    auto up = scene(bytes);
    auto sent = upload::upload_tour_scene(events.host(), up, settings);
    ASSERT_TRUE(sent) << sent.error();
    const auto progress = sent_values();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), bytes);  // the chunk that reaches the total always reports
    EXPECT_LE(progress.size(), 2u);
    // The store keeps the requests of both rounds; the last is the one just sent.
    const auto put = server.requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.headers.at("content-type"), "image/jpeg");
  }
}

TEST_F(SceneUploadTest, ChecksComeBeforeAnythingIsSent) {
  auto outside = scene(100);
  // The address still names the signed checksum header, so only its host is wrong.
  outside.url = "https://elsewhere.example/bucket/s.jpg?X-Amz-SignedHeaders=x-amz-checksum-sha256";
  EXPECT_EQ(upload::upload_tour_scene(events.host(), outside, settings).error(),
            "Upload URL is not in Lumivora's build-time allowlist");
  auto changed = scene(100);
  // The file has 100 bytes; a claimed size of 99 stands for a picture changed since it was found.
  changed.file_size = 99;
  EXPECT_EQ(upload::upload_tour_scene(events.host(), changed, settings).error(),
            "That scene's picture changed. Find the scenes again.");
  auto missing = scene(100);
  missing.picture_path = dir.file("nothing.jpg").string();
  EXPECT_EQ(upload::upload_tour_scene(events.host(), missing, settings).error(), "That scene's picture isn't ready.");
  auto framing = scene(100);
  framing.headers["Transfer-Encoding"] = "chunked";
  EXPECT_EQ(upload::upload_tour_scene(events.host(), framing, settings).error(),
            "Upload header is not allowed: Transfer-Encoding");
  // All four refusals came before a connection carried any request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SceneUploadTest, FailuresCarryTheirKind) {
  lumivora_test::UploadBehaviour refuse;
  refuse.status = 403;
  server.set_upload_behaviour(refuse);
  EXPECT_EQ(upload::upload_tour_scene(events.host(), scene(1000), settings).error(),
            "rejected: Upload failed with HTTP 403");

  auto offline = scene(1000);
  // The loopback host passes the allowlist, so the upload gets as far as connecting and fails
  // there.
  offline.url = "https://127.0.0.1:1/bucket/s.jpg?X-Amz-SignedHeaders=x-amz-checksum-sha256";
  EXPECT_EQ(upload::upload_tour_scene(events.host(), offline, settings).error(),
            "offline: Lumivora's storage can't be reached.");

  // Cancelled while the store holds the body back.
  lumivora_test::UploadBehaviour stall;
  // The store stops reading after 16384 bytes, far short of the 16 MiB scene sent below, so the
  // upload cannot finish before the cancel.
  stall.stall_after = 16384;
  server.set_upload_behaviour(stall);
  // Filled in by the upload thread and read only after the join.
  std::optional<lumivora::Outcome<void>> result;
  std::thread up([&] { result = upload::upload_tour_scene(events.host(), scene(16u << 20, "big"), settings); });
  // The rejected upload was the first request and the offline one never arrived, so the stalled
  // upload is seen[1].
  ASSERT_TRUE(server.wait_for([](const auto& seen) { return seen.size() == 2 && seen[1].body_bytes >= 16384; }));
  ASSERT_TRUE(upload::cancel_tour_upload("big"));
  server.release();
  up.join();
  EXPECT_EQ(result->error(), "cancelled: The upload was stopped.");
  // The kind is also carried as a value, so callers need not parse the text.
  EXPECT_TRUE(result->error().is(lumivora::FailureKind::Cancelled));
  EXPECT_TRUE(upload::cancel_tour_upload("unknown"));  // nothing to stop is no failure
}

}  // namespace

}  // namespace scene_upload_cases
