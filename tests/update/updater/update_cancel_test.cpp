// The update download against cancels and slow servers: a cancel ends the
// calls still waiting as well as the running one and gives back the status
// of before; a check answers beside a download; a trickle ends like silence.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "commands/updater_commands.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater_fixture.h"

namespace update_cancel_cases {

using namespace updater_test;

namespace {

class UpdateCancel : public UpdaterTest {
 protected:
  void SetUp() override {
    publish(spec());
    auto status = updater::check_for_update(context, false);
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->state, "available");
    log.clear();
  }
  std::string artifact_path() const {
    return lumivora_test::canonical_artifact_url(spec()).substr(server.origin().size());
  }
  // The artifact served one byte a second, so that its download runs until it is ended.
  void serve_trickle() {
    lumivora_test::FileAnswer trickle;
    trickle.body = lumivora_test::read_file(artifact);
    trickle.trickle = true;
    server.serve(artifact_path(), trickle);
  }
  std::size_t requests_for(const std::string& target) const {
    const auto seen = server.requests();
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const auto& r) { return r.target == target; }));
  }
  // Waits until the artifact's answer has begun.
  bool artifact_answering() const {
    return server.wait_for([target = artifact_path()](const auto& seen) {
      return std::any_of(seen.begin(), seen.end(),
                         [&](const auto& r) { return r.target == target && r.status == 200; });
    });
  }
  std::string state() { return updater::get_update_status(context)->state; }
};

TEST_F(UpdateCancel, ACallTakenBeforeTheCancelNeverStartsItsDownload) {
  // The ticket is what the command table takes when the call arrives; the body runs later.
  auto queued = std::make_shared<updater::DownloadTicket>();
  commands::updater_cancel_download();
  EXPECT_EQ(commands::updater_download(context, queued).error(), updater::kDownloadCancelled);
  EXPECT_EQ(requests_for(artifact_path()), 0u);
  EXPECT_TRUE(log.statuses().empty());
  EXPECT_EQ(state(), "available");

  // A ticket taken after the cancel downloads as usual.
  auto later = std::make_shared<updater::DownloadTicket>();
  auto downloaded = commands::updater_download(context, later);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(state(), "downloaded");
}

TEST_F(UpdateCancel, ACancelledDownloadGivesBackTheStatusOfBefore) {
  const auto before = json::write_json(json::parse_json(*commands::updater_status(context)).value());
  serve_trickle();
  std::optional<commands::AnswerText> answer;
  std::thread call([&] { answer = commands::updater_download(context, std::make_shared<updater::DownloadTicket>()); });
  ASSERT_TRUE(artifact_answering());
  EXPECT_EQ(state(), "downloading");
  commands::updater_cancel_download();
  call.join();
  EXPECT_EQ(answer->error(), updater::kDownloadCancelled);
  EXPECT_EQ(log.states().back(), "available");
  EXPECT_EQ(json::write_json(json::parse_json(*commands::updater_status(context)).value()), before);
  EXPECT_TRUE(cache_files().empty());
}

// The kind, not only the text, says cancelled: the page decides by it.
TEST_F(UpdateCancel, ADownloadEndedByItsFlagFailsAsCancelled) {
  serve_trickle();
  std::atomic<bool> cancel{false};
  std::optional<lumivora::Outcome<updater::UpdateStatus>> answer;
  std::thread call([&] { answer = updater::download_update(context, &cancel); });
  ASSERT_TRUE(artifact_answering());
  cancel = true;
  call.join();
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), updater::kDownloadCancelled);
  EXPECT_TRUE(answer->error().is(lumivora::FailureKind::Cancelled));
}

TEST_F(UpdateCancel, ACheckAnswersBesideARunningDownload) {
  serve_trickle();
  std::optional<commands::AnswerText> download;
  std::thread call(
      [&] { download = commands::updater_download(context, std::make_shared<updater::DownloadTicket>()); });
  ASSERT_TRUE(artifact_answering());
  const std::size_t manifests = requests_for(latest_path());
  auto checked = commands::updater_check(context);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(json::parse_json(*checked)->find("state")->as_string(), "downloading");
  EXPECT_EQ(requests_for(latest_path()), manifests);  // the download's release stands; no second fetch
  EXPECT_EQ(state(), "downloading");
  commands::updater_cancel_download();
  call.join();
  EXPECT_EQ(download->error(), updater::kDownloadCancelled);

  // Once the download has ended, a check asks the server again.
  auto again = commands::updater_check(context);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json::parse_json(*again)->find("state")->as_string(), "available");
  EXPECT_EQ(requests_for(latest_path()), manifests + 1);
}

// A byte now and then is no transfer: below the floor rate for the stall time
// the download ends with the same words as one that receives nothing.
TEST_F(UpdateCancel, ATrickleEndsAfterTheStallTimeLikeSilence) {
  serve_trickle();
  ::setenv("LUMIVORA_TEST_NETWORK_STALL_MS", "1500", 1);
  const auto status = updater::download_update(context);
  ::unsetenv("LUMIVORA_TEST_NETWORK_STALL_MS");
  EXPECT_EQ(status.error(), "Could not download the update: no data arrived for 2 seconds");
  EXPECT_EQ(log.states().back(), "error");
  EXPECT_TRUE(server.wait_for([&](const auto& seen) { return !seen.empty() && seen.back().closed; }));
  EXPECT_TRUE(cache_files().empty());
}

}  // namespace

}  // namespace update_cancel_cases
