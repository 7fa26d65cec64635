// Dovod Ezera from preparation to a completed share, through the command
// bodies, against the local HTTPS store: progress, cancel, storage failures,
// retries and the refusals on the way.
#include "commands/transfer_commands.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "catalog/transfers.h"
#include "platform/uuid_text.h"
#include "platform/file_digest.h"
#include "upload/share_preparation.h"
#include "upload_fixture.h"

namespace transfer_road_cases {

using namespace lumivora;
using namespace upload_test;
using namespace std::chrono_literals;

namespace {

json::Value parsed(const commands::AnswerText& answer) {
  EXPECT_TRUE(answer) << answer.error();
  return answer ? json::parse_json(*answer).value() : json::Value();
}

std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : "";
}
std::uint64_t number_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_number() ? static_cast<std::uint64_t>(m->as_double()) : 0;
}

class TransferRoad : public UploadTest {
 protected:
  // A prepared panorama: its prepared asset as the front end got it.
  json::Value prepare(const std::string& photo_id) {
    return parsed(commands::photo_prepare_share(events.host(), state, photo_id));
  }
  models::TransferStartInput input_for(const json::Value& asset, const std::string& id = platform::new_uuid()) {
    models::TransferStartInput in;
    in.id = id;
    in.photo_id = text_of(asset, "photoId");
    in.prepared_asset_id = text_of(asset, "assetId");
    in.title = "Beach";
    in.upload_url = upload_url();
    in.method = "PUT";
    in.headers = checksum_headers(text_of(asset, "sha256"));
    in.share_id = "share42";
    return in;
  }
  json::Value queue(const json::Value& asset, const std::string& id = platform::new_uuid()) {
    return parsed(commands::transfer_queue(events.host(), state, input_for(asset, id), settings));
  }
  commands::AnswerText start(const std::string& id) {
    return commands::transfer_start(events.host(), state, id, settings);
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events.named("transfer:changed")) out.push_back(text_of(e.payload, "status"));
    return out;
  }
  // A transfer queued for a store that takes the whole body and holds its answer.
  std::string queue_for_a_silent_store() {
    const auto asset = prepare(add_photo("beach.jpg", noise(1024, 512)));
    lumivora_test::UploadBehaviour hold;
    hold.hold_answer = true;
    server.set_upload_behaviour(hold);
    return text_of(queue(asset), "id");
  }
  bool no_running_uploads() {
    return (*state->upload_tasks.with([](auto& m) { return m.empty(); }));
  }

  // A photo larger than every buffer between the client and the store, whose upload runs on
  // `upload` until the store, which stops reading after 64 KiB, holds part of it and the
  // transfer reported bytes sent. Answers the transfer's id and its size.
  std::pair<std::string, std::uint64_t> start_stalled(std::optional<commands::AnswerText>& answer, std::thread& upload,
                                                      const upload::UploadSettings& with) {
    const auto asset = prepare(add_photo("huge.jpg", noise(4096, 2048)));
    const std::uint64_t size = number_of(asset, "fileSizeBytes");
    EXPECT_GT(size, 12u << 20);
    lumivora_test::UploadBehaviour stall;
    stall.stall_after = 65536;
    server.set_upload_behaviour(stall);
    const std::string id = text_of(queue(asset), "id");
    upload =
        std::thread([&answer, id, with, this] { answer = commands::transfer_start(events.host(), state, id, with); });
    EXPECT_TRUE(server.wait_for([](const auto& seen) { return !seen.empty() && seen[0].body_bytes >= 65536; }));
    EXPECT_TRUE(events.wait_for([](const auto& all) {
      return std::any_of(all.begin(), all.end(), [](const TimedEvent& e) {
        return e.name == "transfer:changed" && number_of(e.payload, "bytesSent") > 0;
      });
    }));
    return {id, size};
  }
};

TEST_F(TransferRoad, UploadsThePreparedFileAndCompletesTheShare) {
  const auto photo = add_photo("beach.jpg", noise(1024, 512));
  const auto asset = prepare(photo);
  EXPECT_EQ(text_of(asset, "fileName"), "beach.jpg");
  EXPECT_EQ(text_of(asset, "contentType"), "image/jpeg");
  EXPECT_EQ(asset.find("revision"), nullptr);
  const std::uint64_t size = number_of(asset, "fileSizeBytes");
  EXPECT_EQ(size, fs::file_size(folder() / "beach.jpg"));
  EXPECT_EQ(text_of(asset, "sha256"), *platform::hash_file_sha256((folder() / "beach.jpg").string()));
  // An unchanged photo prepared again has the same asset id.
  EXPECT_EQ(text_of(prepare(photo), "assetId"), text_of(asset, "assetId"));

  const auto queued = queue(asset);
  EXPECT_EQ(text_of(queued, "status"), "queued");
  const std::string id = text_of(queued, "id");
  const auto done = parsed(start(id));
  EXPECT_EQ(text_of(done, "status"), "processing");
  EXPECT_EQ(number_of(done, "bytesSent"), size);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& put = seen.front();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, upload_url().substr(server.origin().size()));
  EXPECT_EQ(put.status, 200);  // the store found the body's SHA-256 in the signed header
  EXPECT_EQ(put.headers.at("content-type"), "image/jpeg");
  EXPECT_EQ(put.headers.at("content-length"), std::to_string(size));
  EXPECT_EQ(put.headers.count("expect"), 0u);
  EXPECT_EQ(put.headers.count("transfer-encoding"), 0u);

  const auto statuses_seen = statuses();
  ASSERT_GE(statuses_seen.size(), 3u);
  EXPECT_EQ(statuses_seen.front(), "queued");
  EXPECT_EQ(statuses_seen[1], "uploading");
  EXPECT_EQ(statuses_seen.back(), "processing");

  auto completed = parsed(commands::transfer_complete(events.host(), state, id, "https://lumivora.app/s/share42"));
  EXPECT_EQ(text_of(completed, "status"), "completed");
  EXPECT_EQ(text_of(completed, "shareUrl"), "https://lumivora.app/s/share42");
  EXPECT_EQ(commands::transfer_complete(events.host(), state, id, "https://lumivora.app/s/x").error(),
            "An upload in the completed state cannot be completed");
  EXPECT_EQ(commands::transfer_cancel(events.host(), state, id).error(), "A completed upload cannot be cancelled");
  EXPECT_TRUE(no_running_uploads());
}

TEST_F(TransferRoad, ProgressIsReportedAtMostEveryIntervalWithTheFirstAndLastChunk) {
  const auto asset = prepare(add_photo("big.jpg", noise(2048, 1024)));
  const std::uint64_t size = number_of(asset, "fileSizeBytes");
  ASSERT_GT(size, 1000000u);
  lumivora_test::UploadBehaviour slow;
  slow.read_delay = 2ms;  // about 8 MB/s: the upload takes long enough to throttle
  server.set_upload_behaviour(slow);
  const std::string id = text_of(queue(asset), "id");
  ASSERT_EQ(text_of(parsed(start(id)), "status"), "processing");

  std::vector<TimedEvent> progress;
  for (const auto& e : events.named("transfer:changed"))
    if (text_of(e.payload, "status") == "uploading") progress.push_back(e);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(number_of(progress[0].payload, "bytesSent"), 0u);        // the upload began
  EXPECT_EQ(number_of(progress[1].payload, "bytesSent"), 4096u);     // the first chunk always reports
  EXPECT_EQ(number_of(progress.back().payload, "bytesSent"), size);  // so does the chunk that completes the file
  // Reports between the first chunk and the last are decided at least 120 ms
  // apart, so their number is bounded by the time the upload took (emits can
  // lag behind their decisions, so single gaps are not compared).
  const auto span = progress.back().at - progress.front().at;
  const std::size_t throttled = progress.size() - 2;  // without the 0-byte start and the last chunk
  EXPECT_LE(throttled, static_cast<std::size_t>(span / 120ms) + 1)
      << progress.size() << " reports in " << (span / 1ms) << " ms";
  EXPECT_GE(progress.size(), 4u);  // the upload lasted long enough for reports in between
}

TEST_F(TransferRoad, QueueingRefusesWhatDoesNotMatchThePreparedPhoto) {
  const auto photo = add_photo("beach.jpg", noise(1024, 512));
  const auto asset = prepare(photo);
  struct Case {
    std::function<void(models::TransferStartInput&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[&](auto& in) { in.upload_url = "https://elsewhere.example/bucket/a.jpg"; },
       "Upload URL is not in Lumivora's build-time allowlist"},
      {[&](auto& in) { in.upload_url = upload_url().substr(0, upload_url().find('?')); },
       "The upload authorization does not sign the photo checksum"},
      {[&](auto& in) { in.headers = checksum_headers(std::string(64, '0')); },
       "The upload authorization does not match the prepared photo"},
      {[&](auto& in) { in.prepared_asset_id = std::string(64, 'a'); },
       "The prepared photo changed before the upload started. Prepare Dovod Ezera again."},
      {[&](auto& in) { in.method = "PATCH"; }, "Only PUT and POST uploads are supported"},
      {[&](auto& in) { in.title = " "; }, "Share title must contain between 1 and 200 characters"},
      // What the start would refuse is refused here, in the start's words.
      {[&](auto& in) { in.headers["Cookie"] = "a=b"; }, "Upload header is not allowed: Cookie"},
      {[&](auto& in) { in.headers["x-amz-meta-a"] = "line\nbreak"; }, "Invalid value for x-amz-meta-a"},
      {[&](auto& in) { in.headers["x-amz-meta-a"] = std::string(4097, 'v'); },
       "Upload header is too long: x-amz-meta-a"},
      // An address two readers could see apart never reaches the queue.
      {[&](auto& in) {
         in.upload_url = "https://127.0.0.1\\bucket\\@localhost:" + std::to_string(server.port()) + "/x.jpg";
       },
       "Invalid upload URL"},
  };
  for (const auto& c : cases) {
    auto in = input_for(asset);
    c.change(in);
    EXPECT_EQ(commands::transfer_queue(events.host(), state, in, settings).error(), c.error);
  }
  EXPECT_TRUE(catalog::list_transfers(catalog())->empty());
  EXPECT_TRUE(events.named("transfer:changed").empty());

  // The asset was used up by the attempts above; an unchanged photo is simply prepared again.
  const auto queued = queue(asset);
  EXPECT_EQ(text_of(queued, "status"), "queued");
  // A queued transfer is not queued again under its running id.
  EXPECT_EQ(commands::transfer_queue(events.host(), state, input_for(asset, text_of(queued, "id")), settings).error(),
            "An upload in the queued state cannot be queued again");

  state->update_preparing = true;
  EXPECT_EQ(commands::transfer_queue(events.host(), state, input_for(asset), settings).error(),
            "An app update is preparing to install; new work is paused");
  EXPECT_EQ(start(text_of(queued, "id")).error(), "An app update is preparing to install; new work is paused");
  state->update_preparing = false;
}

TEST_F(TransferRoad, StorageRefusalsFailTheTransferAndARetryUploadsAgain) {
  const auto photo = add_photo("beach.jpg", noise(1024, 512));
  const auto asset = prepare(photo);
  const std::string id = text_of(queue(asset), "id");

  for (int status : {403, 307}) {
    lumivora_test::UploadBehaviour refuse;
    refuse.status = status;
    if (status == 307) refuse.headers = {{"Location", server.origin() + "/bucket/elsewhere.jpg"}};
    server.set_upload_behaviour(refuse);
    const std::string text = "Upload failed with HTTP " + std::to_string(status);
    if (status == 403) {
      EXPECT_EQ(start(id).error(), text);
    } else {
      upload::RetryRequest again{id, std::nullopt, upload_url(), std::nullopt,
                                 checksum_headers(text_of(asset, "sha256"))};
      EXPECT_EQ(commands::transfer_retry(events.host(), state, again, settings).error(), text);
    }
    auto stored = catalog::get_transfer(catalog(), id);
    EXPECT_EQ(stored->status, catalog::TransferStatus::failed);
    EXPECT_EQ(stored->error_message, text);
  }
  EXPECT_EQ(server.requests().size(), 2u);  // the redirect was not followed
  EXPECT_EQ(start(id).error(), "An upload in the failed state cannot be started");

  server.set_upload_behaviour({});
  const auto fresh = prepare(photo);
  upload::RetryRequest retry{id, text_of(fresh, "assetId"), upload_url("again.jpg"), "put",
                             checksum_headers(text_of(fresh, "sha256"))};
  const auto retried = parsed(commands::transfer_retry(events.host(), state, retry, settings));
  EXPECT_EQ(text_of(retried, "status"), "processing");
  EXPECT_EQ(server.requests().back().target.substr(0, 17), "/bucket/again.jpg");
  EXPECT_EQ(commands::transfer_retry(events.host(), state, retry, settings).error(),
            "An upload in the processing state cannot be retried");

  upload::RetryRequest outside{id, std::nullopt, "https://elsewhere.example/x", std::nullopt, std::nullopt};
  EXPECT_EQ(commands::transfer_retry(events.host(), state, outside, settings).error(),
            "Upload URL is not in Lumivora's build-time allowlist");
  EXPECT_TRUE(no_running_uploads());
}

TEST_F(TransferRoad, CancelWhileUploadingStopsTheBodyAndKeepsTheBytesSent) {
  std::optional<commands::AnswerText> answer;
  std::thread upload;
  const auto [id, size] = start_stalled(answer, upload, settings);
  const auto cancelled_now = parsed(commands::transfer_cancel(events.host(), state, id));
  EXPECT_EQ(text_of(cancelled_now, "status"), "cancelled");
  server.release();
  upload.join();

  const auto final_record = parsed(*answer);
  EXPECT_EQ(text_of(final_record, "status"), "cancelled");
  const auto sent = number_of(final_record, "bytesSent");
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, size);
  EXPECT_FALSE(server.requests()[0].body_complete);
  EXPECT_TRUE(no_running_uploads());
  EXPECT_EQ(statuses().back(), "cancelled");

  // A cancelled transfer stays cancelled: starting or cancelling it again changes nothing.
  events.clear();
  EXPECT_EQ(text_of(parsed(start(id)), "status"), "cancelled");
  EXPECT_EQ(text_of(parsed(commands::transfer_cancel(events.host(), state, id)), "status"), "cancelled");
  EXPECT_TRUE(events.named("transfer:changed").empty());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(commands::transfer_fail(events.host(), state, id, "x").error(),
            "A cancelled upload cannot be marked failed");
}

// The end of the program stops an upload the store holds up without waiting for the store; the
// transfer is left interrupted (the words a retry is offered with), not cancelled.
TEST_F(TransferRoad, AnUploadGivenUpAtTheEndOfTheProgramIsInterrupted) {
  auto ending = settings;
  ending.abandon = [this] { return state->exiting.load(); };
  std::optional<commands::AnswerText> answer;
  std::thread upload;
  const auto [id, size] = start_stalled(answer, upload, ending);
  state->exiting = true;
  upload.join();  // the store still holds the body: only giving up ends the upload

  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "Upload interrupted; retry to continue");
  EXPECT_FALSE(server.requests()[0].body_complete);
  server.release();
  const auto stored = catalog::get_transfer(catalog(), id);
  EXPECT_EQ(stored->status, catalog::TransferStatus::failed);
  EXPECT_EQ(stored->error_message, "Upload interrupted; retry to continue");
  EXPECT_GT(stored->bytes_sent, 0u);
  EXPECT_LT(stored->bytes_sent, size);
  EXPECT_EQ(statuses().back(), "failed");
  EXPECT_TRUE(no_running_uploads());
}

// A cancel that comes after the last byte, while the store has not answered
// yet, ends the connection at once and stands: the store's later yes never
// turns the transfer back.
TEST_F(TransferRoad, ACancelAfterTheLastByteStands) {
  const std::string id = queue_for_a_silent_store();
  std::optional<commands::AnswerText> answer;
  std::thread upload([&] { answer = start(id); });
  ASSERT_TRUE(server.wait_for([](const auto& seen) { return !seen.empty() && seen[0].body_complete; }));
  EXPECT_EQ(text_of(parsed(commands::transfer_cancel(events.host(), state, id)), "status"), "cancelled");
  EXPECT_TRUE(server.wait_for([](const auto& seen) { return seen[0].closed; }));
  server.release();
  upload.join();
  EXPECT_EQ(text_of(parsed(*answer), "status"), "cancelled");
  EXPECT_EQ(catalog::get_transfer(catalog(), id)->status, catalog::TransferStatus::cancelled);
  const auto seen = statuses();
  const auto first_cancel = std::find(seen.begin(), seen.end(), "cancelled");
  ASSERT_NE(first_cancel, seen.end());
  EXPECT_TRUE(std::all_of(first_cancel, seen.end(), [](const std::string& s) { return s == "cancelled"; }));
  EXPECT_TRUE(no_running_uploads());
}

// A store that takes the body and never answers, or answers a byte a second,
// holds the upload only until it is cancelled or makes no progress for the stall time.
TEST_F(TransferRoad, AStoreThatNeverAnswersEndsTheUploadAfterTheStallTime) {
  const std::string id = queue_for_a_silent_store();
  auto stalling = settings;
  stalling.limits.stall = 1500ms;
  const std::string text = "Upload stopped: the storage took and sent nothing for 2 seconds";
  EXPECT_EQ(commands::transfer_start(events.host(), state, id, stalling).error(), text);
  EXPECT_EQ(catalog::get_transfer(catalog(), id)->error_message, text);
  EXPECT_TRUE(server.wait_for([](const auto& seen) { return seen[0].closed; }));

  // A trickle is progress: only the cancel ends it.
  lumivora_test::UploadBehaviour trickle;
  trickle.trickle_answer = true;
  server.set_upload_behaviour(trickle);
  const std::string second = text_of(queue(prepare(catalog::get_transfer(catalog(), id)->photo_id)), "id");
  std::optional<commands::AnswerText> answer;
  std::thread upload([&] { answer = commands::transfer_start(events.host(), state, second, stalling); });
  ASSERT_TRUE(server.wait_for([](const auto& seen) { return seen.size() == 2 && seen[1].status != 0; }));
  EXPECT_TRUE(commands::transfer_cancel(events.host(), state, second));
  upload.join();
  EXPECT_EQ(text_of(parsed(*answer), "status"), "cancelled");
  EXPECT_TRUE(server.wait_for([](const auto& seen) { return seen[1].closed; }));
}

TEST_F(TransferRoad, ConnectionFailuresAreToldApart) {
  const auto asset = prepare(add_photo("beach.jpg", noise(512, 256)));
  // A store whose certificate comes from an authority uploads do not trust.
  fs::create_directories(dir.file("other"));
  lumivora_test::TestHttpsServer stranger(dir.file("other"));
  stranger.accept_uploads("/bucket/");
  auto in = input_for(asset);
  in.upload_url = stranger.origin() + "/bucket/a.jpg?X-Amz-SignedHeaders=x-amz-checksum-sha256";
  const std::string untrusted = text_of(parsed(commands::transfer_queue(events.host(), state, in, settings)), "id");
  const auto refused = start(untrusted);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Upload failed: SSL")) << refused.error();
  EXPECT_TRUE(stranger.requests().empty());

  // Nothing listens on the address.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
  socklen_t len = sizeof any;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &len);
  ::close(probe);
  in = input_for(asset);
  in.upload_url = "https://127.0.0.1:" + std::to_string(ntohs(any.sin_port)) +
                  "/bucket/a.jpg?X-Amz-SignedHeaders=x-amz-checksum-sha256";
  const std::string closed = text_of(parsed(commands::transfer_queue(events.host(), state, in, settings)), "id");
  EXPECT_EQ(start(closed).error(), "Could not connect to upload storage");

  // A store that never answers runs into the time limit.
  lumivora_test::UploadBehaviour hold;
  hold.hold_answer = true;
  server.set_upload_behaviour(hold);
  auto quick = settings;
  quick.limits.total = 1500ms;
  const std::string slow = text_of(queue(asset), "id");
  EXPECT_EQ(commands::transfer_start(events.host(), state, slow, quick).error(), "Upload timed out");
  EXPECT_EQ(catalog::get_transfer(catalog(), slow)->error_message, "Upload timed out");
  server.release();
  EXPECT_TRUE(no_running_uploads());
}

TEST_F(TransferRoad, APhotoChangedAfterQueueingIsNotSent) {
  const auto photo = add_photo("beach.jpg", noise(1024, 512));
  const auto queued = queue(prepare(photo));
  photo_engine_test::write_jpeg(folder() / "beach.jpg", noise(1024, 500));
  import("beach.jpg");
  const auto started = start(text_of(queued, "id"));
  const std::string text = "The prepared photo changed after this transfer started. Start a new Dovod Ezera.";
  EXPECT_EQ(started.error(), text);
  auto stored = catalog::get_transfer(catalog(), text_of(queued, "id"));
  EXPECT_EQ(stored->status, catalog::TransferStatus::failed);
  EXPECT_EQ(stored->error_message, text);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(no_running_uploads());
}

TEST_F(TransferRoad, OnlyFull360JpegAndPngPhotosArePrepared) {
  const auto standard = add_photo("room.jpg", photo_engine_test::solid(640, 480, 10, 20, 30));
  photo_engine_test::write_webp(folder() / "pano.webp", photo_engine_test::solid(1024, 512, 10, 20, 30));
  const auto webp = import("pano.webp");
  const std::string refused = upload::kShareUnsupported;
  for (const auto& id : {standard, webp}) {
    events.clear();
    EXPECT_EQ(commands::photo_prepare_share(events.host(), state, id).error(), refused);
    const auto progress = events.named("photo:edit-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(json::write_json(progress[0].payload),
              R"({"phase":"preparing-share","photoId":")" + id + R"(","progress":0})");
    EXPECT_EQ(text_of(progress[1].payload, "error"), refused);
  }
  EXPECT_EQ(commands::photo_prepare_share(events.host(), state, "not-a-uuid").error(), "Photo ID must be a UUID");
}

TEST_F(TransferRoad, ThumbnailIsRenderedFromTheSharedFileAndLeavesNothingBehind) {
  fs::create_directories(dir.file("tmp"));
  setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  const auto photo = add_photo("beach.jpg", photo_engine_test::solid(2048, 1024, 200, 100, 50));
  auto jpeg = commands::photo_share_thumbnail(events.host(), state, photo);
  unsetenv("TMPDIR");
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_GT(jpeg->size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>((*jpeg)[1]), 0xD8);
  const auto path = dir.file("thumb.jpg");
  std::ofstream(path, std::ios::binary) << *jpeg;
  const auto decoded = photo_engine_test::read_jpeg(path);
  EXPECT_EQ(decoded.width, 1024u);
  EXPECT_EQ(decoded.height, 512u);
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

}  // namespace

}  // namespace transfer_road_cases
