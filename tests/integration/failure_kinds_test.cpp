// A failure's kind reaches the page in the Lumivora-Failure-Kind header from
// the lanes that answer after the command's body has returned: a long job
// waited for on the blocking lane, and the network lane. The body stays the
// message alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "https_server.h"
#include "program.h"
#include "release_fixture.h"

namespace lumivora::testing::failure_kinds {
namespace {

using namespace std::chrono_literals;

std::string kind_of(const HttpAnswer& answer) {
  const auto kind = answer.headers.find("lumivora-failure-kind");
  return kind == answer.headers.end() ? "" : kind->second;
}

TEST(FailureKinds, ACancelledStorageScanAnswersKindCancelled) {
  TempDir home;
  const std::string photos = home.path() + "/photos";
  std::filesystem::create_directory(photos);
  DialogAnswers answers(home);
  answers.answer(photos);
  // The scan waits at its first library folder for a file that never comes, so the cancel always finds it running.
  Program program(
      home, {{"--headless"},
             {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers.path()}, {"LUMIVORA_TEST_AUDIT_GATE", home.path() + "/never"}}});
  ASSERT_EQ(program.invoke("library_add_root").status, 200);
  EventStream events(program);
  const std::string generation = "5d1e0b8a-3c2f-4e6a-9b7d-0f1a2b3c4d5e";
  auto scan = std::async(std::launch::async, [&] {
    return program.invoke("storage_scan_abandoned", R"({"request":{"generation":")" + generation + R"("}})");
  });
  ASSERT_TRUE(events.next("storage:audit-progress").has_value()) << "the scan never started";
  EXPECT_EQ(program.invoke("storage_cancel_abandoned_scan", R"({"generation":")" + generation + R"("})").body, "true");
  const HttpAnswer answer = scan.get();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "\"Storage scan cancelled\"");
  EXPECT_EQ(kind_of(answer), "cancelled");
}

// A download queued behind an update check that the release server holds is
// cancelled before its turn.
TEST(FailureKinds, ADownloadCancelledOnTheNetworkLaneAnswersKindCancelled) {
  TempDir home;
  lumivora_test::TestHttpsServer server(home.path());
  const auto key = lumivora_test::make_minisign_key(home.path(), "release");
  lumivora_test::FileAnswer held;
  held.stall = true;
  server.serve("/v1/apps/lumivora-desktop/channels/stable/latest.json", held);
  Program program(home, {{"--headless"},
                         {{"LUMIVORA_TEST_UPDATE_ORIGIN", server.origin()},
                          {"LUMIVORA_TEST_UPDATE_TRUST", server.authority().bundle_path().string()},
                          {"LUMIVORA_TEST_UPDATER_PUBKEY", key.pubkey_base64}}});
  auto check = std::async(std::launch::async, [&] { return program.invoke("updater_check"); });
  ASSERT_TRUE(server.wait_for([](const auto& seen) { return !seen.empty(); })) << "the check never asked";
  auto download = std::async(std::launch::async, [&] { return program.invoke("updater_download"); });
  // The download takes its ticket as it arrives; until then a cancel finds nothing to end.
  while (download.wait_for(50ms) != std::future_status::ready) program.invoke("updater_cancel_download");
  const HttpAnswer answer = download.get();
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "\"The update download was cancelled\"");
  EXPECT_EQ(kind_of(answer), "cancelled");
  server.release();
  check.get();
}

}  // namespace
}  // namespace lumivora::testing::failure_kinds
