// The shared rules of every command body: identifiers, the update refusals
// taken before anything is touched, and work that fails on the blocking pool.
#include <future>
#include <stdexcept>

#include "shell/runtime.h"

#include "commands/command_frame.h"
#include "commands/library_roots.h"
#include "commands/photo_commands.h"
#include "commands/tour_commands.h"
#include "commands_fixture.h"

namespace command_frame_cases {

using namespace lumivora;
using commands_test::CommandsTest;

// What a command failed with; none when it answered.
template <class Result>
std::optional<Failure> failure_of(const Result& result) {
  return result ? std::nullopt : std::optional<Failure>(result.error());
}

TEST(CommandFrame, IdentifiersAreReadInEveryTextFormAndWrittenInOne) {
  const std::string canonical = "4d2b6f0e-9d9e-4e63-8f7d-2b3c1a0e5f11";
  for (const std::string& text :
       {canonical, std::string("4D2B6F0E-9D9E-4E63-8F7D-2B3C1A0E5F11"), std::string("4d2b6f0e9d9e4e638f7d2b3c1a0e5f11"),
        "{" + canonical + "}", "urn:uuid:" + canonical}) {
    auto id = commands::parse_uuid(text, "Photo ID");
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, canonical);
  }
  for (const std::string& text : {std::string(), std::string("others"),
                                  std::string("4d2b6f0e-9d9e-4e63-8f7d-2b3c1a0e5f1"), "urn:uuid:" + canonical + "0"})
    EXPECT_EQ(commands::parse_uuid(text, "Library root ID").error(), "Library root ID must be a UUID") << text;
}

TEST_F(CommandsTest, BlockingWorkThatFailsWithoutAResultAnswersTheJoinText) {
  auto thrown = commands::run_blocking<int>(
      host(), []() -> std::expected<int, std::string> { throw std::runtime_error("disk \"gone\""); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().message().starts_with("task ")) << thrown.error();
  EXPECT_TRUE(thrown.error().message().ends_with(" panicked with message \"disk \\\"gone\\\"\"")) << thrown.error();

  // A pool that drops the job (shut-down) gives the cancelled text.
  auto cancelled = commands::run_blocking_job(app_state::TaskHost{nullptr, [](std::function<void()>) {}}, [] {});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().message().ends_with(" was cancelled")) << cancelled.error();

  auto fine = commands::run_blocking<int>(host(), []() -> std::expected<int, std::string> { return 7; });
  EXPECT_EQ(fine.value_or(0), 7);
}

TEST(CommandFrame, ABodyOnALaneRunsItsBlockingWorkItselfAndItsLongJobsInTheirLane) {
  // On a lane's thread, blocking work runs at once: a pool that would drop it
  // is never asked, and nothing waits for a second place.
  shell::Runtime runtime(1, 1);
  const app_state::TaskHost dropping{
      nullptr, [](std::function<void()>) {},
      [&](std::string_view lane, std::function<void()> job) { runtime.spawn_long(lane, std::move(job)); }};
  std::promise<std::pair<std::string, std::string>> outcome;
  runtime.spawn_blocking([&] {
    auto here = commands::run_blocking<std::string>(
        dropping, []() -> std::expected<std::string, std::string> { return shell::Lane::current()->name(); });
    // The long job's lane is its own; the waiting body gives up its place meanwhile.
    auto long_job = commands::run_long<std::string>(
        dropping, "audit", []() -> std::expected<std::string, std::string> { return shell::Lane::current()->name(); });
    outcome.set_value({here.value_or(here.error().message()), long_job.value_or(long_job.error().message())});
  });
  auto got = outcome.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get(), std::make_pair(std::string("blocking"), std::string("audit")));
}

// A body that hands its last step to a long lane returns at once: the lane
// that ran it serves short work while the job runs, the job's answer reaches
// the page, and a job that throws or never runs still answers.
TEST(CommandFrame, ALongJobAnswersLaterWhileTheBodysLaneServesShortWork) {
  shell::Runtime runtime(1, 1);
  const app_state::TaskHost host{
      nullptr, [&](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); },
      [&](std::string_view lane, std::function<void()> job) { runtime.spawn_long(lane, std::move(job)); }};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<commands::AnswerText> answered;
  std::promise<std::string> body_returned;
  runtime.spawn_blocking([&] {
    commands::answer_text_from_long_lane(
        host, "export",
        [released]() -> commands::AnswerText {
          released.wait();
          return shell::Lane::current()->name();
        },
        [&](commands::AnswerText answer) { answered.set_value(std::move(answer)); });
    body_returned.set_value(shell::Lane::current()->name());
  });
  EXPECT_EQ(body_returned.get_future().get(), "blocking");
  // The blocking lane holds one place, and it is free while the job still runs.
  std::promise<void> short_work;
  runtime.spawn_blocking([&] { short_work.set_value(); });
  auto short_done = short_work.get_future();
  ASSERT_EQ(short_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = answered.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the job ended";
  release.set_value();
  EXPECT_EQ(answer.get().value_or("?"), "export");

  std::promise<commands::AnswerText> thrown;
  commands::answer_text_from_long_lane(
      host, "export", []() -> commands::AnswerText { throw std::runtime_error("disk gone"); },
      [&](commands::AnswerText a) { thrown.set_value(std::move(a)); });
  const auto failure = thrown.get_future().get();
  ASSERT_FALSE(failure);
  EXPECT_TRUE(failure.error().message().ends_with(" panicked with message \"disk gone\"")) << failure.error();

  std::promise<commands::AnswerText> dropped;
  commands::answer_text_from_long_lane(
      app_state::TaskHost{nullptr, [](std::function<void()>) {}}, "export", [] { return commands::AnswerText("null"); },
      [&](commands::AnswerText a) { dropped.set_value(std::move(a)); });
  const auto cancelled = dropped.get_future().get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().message().ends_with(" was cancelled")) << cancelled.error();
}

// A scan waiting for its turn in the lane is stopped by a cancel or a discard
// of its tour, and answers as a cancelled scan without starting.
TEST_F(CommandsTest, ATourScanStoppedWhileQueuedNeverStarts) {
  std::vector<std::function<void()>> queued;
  const app_state::TaskHost holding{
      nullptr, nullptr, [&](std::string_view, std::function<void()> job) { queued.push_back(std::move(job)); }};
  const std::string cancelled_tour = "3f2b8c1e-6d4a-4f7b-9a2e-1c5d8e9f0a11";
  const std::string discarded_tour = "7a1d2e3f-4b5c-4d6e-8f90-a1b2c3d4e5f6";
  std::vector<commands::AnswerText> answers;
  for (const auto& tour : {cancelled_tour, discarded_tour, cancelled_tour})
    commands::tour_find(holding, state, tour, "no-such-session",
                        [&](commands::AnswerText a) { answers.push_back(std::move(a)); });
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_TRUE(answers.empty()) << "nothing answers before its turn";
  EXPECT_EQ(state->work_gate->readers(), 3u) << "each queued scan holds its permit";
  commands::tour_cancel(cancelled_tour);
  commands::tour_discard(state, discarded_tour);
  for (auto& job : queued) job();
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) EXPECT_EQ(answer ? "answered" : answer.error().message(), "cancelled");
  for (const auto& answer : answers) EXPECT_TRUE(!answer && answer.error().is(FailureKind::Cancelled));
  queued.clear();
  EXPECT_EQ(state->work_gate->readers(), 0u);

  // A scan queued after the cancel runs (and here finds no video).
  commands::tour_find(holding, state, cancelled_tour, "no-such-session",
                      [&](commands::AnswerText a) { answers.push_back(std::move(a)); });
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_NE(answers.back() ? "answered" : answers.back().error().message(), "cancelled");
}

TEST_F(CommandsTest, NewWorkIsRefusedDuringAnUpdateWhileThePhotoListStillAnswers) {
  const std::string photo = add_jpeg("pano.jpg");
  const auto input =
      json::read_json_text<models::PhotoOverrideInput>(R"({"photoId":")" + photo + R"(","kind":"standard"})").value();
  const std::vector<std::pair<const char*, std::function<std::optional<Failure>()>>> commands = {
      {"library_list_roots", [&] { return failure_of(commands::library_list_roots(state)); }},
      {"library_scan_root", [&] { return failure_of(commands::library_scan_root(host(), state, root_id)); }},
      {"library_remove_root", [&] { return failure_of(commands::library_remove_root(host(), state, root_id)); }},
      {"cache_clear", [&] { return failure_of(commands::cache_clear(host(), state)); }},
      {"photo_get", [&] { return failure_of(commands::photo_get(host(), state, photo)); }},
      {"photo_set_override", [&] { return failure_of(commands::photo_set_override(state, input)); }},
      {"photo_release_transient", [&] { return failure_of(commands::photo_release_transient(state, photo)); }},
  };
  for (auto [flag, text] : {std::pair{&state->update_preparing, app_state::kUpdatePreparing},
                            std::pair{&state->update_installing, app_state::kUpdateInstalling}}) {
    flag->store(true);
    for (const auto& [name, run] : commands) {
      auto failure = run();
      ASSERT_TRUE(failure) << name;
      EXPECT_EQ(*failure, text) << name;
    }
    EXPECT_TRUE(commands::photo_list(state, nullptr)) << "photo_list takes no permit";
    flag->store(false);
  }
  EXPECT_EQ(state->work_gate->readers(), 0u) << "every refusal gave its permit back";
  auto roots = catalog::list_library_roots(catalog());
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->size(), 1u) << "nothing was removed";
}

TEST(CommandFrame, CommandsBeforeTheCatalogIsOpenSaySo) {
  auto state = std::make_shared<app_state::NativeState>();
  EXPECT_EQ(commands::photo_list(state, nullptr).error(), app_state::kCatalogNotInitialized);
  EXPECT_EQ(commands::library_list_roots(state).error(), app_state::kCatalogNotInitialized);
}

}  // namespace command_frame_cases
