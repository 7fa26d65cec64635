// Run control of Quick Remove: admission, one run per session, cancel by
// generation, the events of a run and what stays after it.
#include "local_inpaint/quick_remove_runs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "json/json.h"
#include "quick_remove_fixture.h"

namespace lumivora::local_inpaint::quick_remove_runs_cases {
namespace {

using namespace quick_remove_test;
using namespace std::chrono_literals;

// The mutex guards the events and the hold flags, because events can arrive on the job's thread.
// The condition variable is used in both directions: held_ tells the test that the run has reached
// the hold, and released_ lets the run go on.
class QuickRemoveRuns : public QuickRemoveTest {
 protected:
  // Events as they arrive; a run can be held at its source-crop start.
  QuickRemoveHost run_host(Outcome<void> join = {}) {
    return {[this](std::string_view name, std::string_view payload) {
              auto value = json::parse_json(payload);
              std::unique_lock hold(mutex_);
              EXPECT_EQ(name, "photo:edit-progress");
              events_.push_back(value.value());
              if (hold_at_crop_ && events_.back().find("stage")->as_string() == "source-crop") {
                held_ = true;
                changed_.notify_all();
                // Waiting gives up the mutex, so the test can still call events() while the run
                // stands here. Once released_ is set, later source-crop events pass straight
                // through.
                changed_.wait(hold, [&] { return released_; });
              }
              return std::size_t{1};
            },
            [join](std::function<void()> job) -> Outcome<void> {
              if (!join) return join;
              std::thread(std::move(job)).join();
              return {};
            }};
  }
  std::vector<json::Value> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }
  static std::string text(const json::Value& event, const char* key) {
    const json::Value* v = event.find(key);
    // A missing or non-string field reads as empty text, so a comparison fails with a message
    // instead of dereferencing null.
    return v && v->is_string() ? v->as_string() : std::string();
  }
  std::size_t registered_runs() {
    return state->quick_remove_runs.with([](auto& runs) { return runs.size(); }).value();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json::Value> events_;
  bool hold_at_crop_ = false, held_ = false, released_ = false;
};

TEST_F(QuickRemoveRuns, ACompletedRunAnnouncesItselfItsStagesAndItsOutcome) {
  const auto request = brush_request();
  auto result = run_quick_remove_request(run_host(), state, session_id, request);
  ASSERT_TRUE(result) << result.error();
  const auto seen = events();
  ASSERT_EQ(seen.size(), 14u) << "admission, twelve stage reports, the outcome";
  for (const auto& e : seen) {
    EXPECT_EQ(text(e, "photoId"), photo_id);
    EXPECT_EQ(text(e, "sessionId"), session_id);
    EXPECT_EQ(text(e, "generation"), request.generation);
    EXPECT_EQ(text(e, "phase"), "quick-remove");
    EXPECT_EQ(e.find("error"), nullptr);
  }
  EXPECT_EQ(text(seen.front(), "stage"), "validation");
  EXPECT_EQ(seen.front().find("progress")->as_double(), 0);
  EXPECT_EQ(seen.front().find("elapsedMs")->as_uint(), 0u);
  EXPECT_EQ(text(seen.back(), "stage"), "completed");
  EXPECT_EQ(seen.back().find("progress")->as_double(), 1);
  // A finished run must leave the registry, or the next run on this session would be refused.
  EXPECT_EQ(registered_runs(), 0u);
}

TEST_F(QuickRemoveRuns, OneRunPerSessionAndACancelByItsGeneration) {
  // Set before the run's thread exists, so it needs no lock.
  hold_at_crop_ = true;
  const auto request = brush_request();
  auto first =
      std::async(std::launch::async, [&] { return run_quick_remove_request(run_host(), state, session_id, request); });
  {
    std::unique_lock hold(mutex_);
    // From here the first run is blocked inside its own event callback. It stays registered and
    // sends nothing more until it is released, which makes the event count below stable.
    ASSERT_TRUE(changed_.wait_for(hold, 60s, [&] { return held_; }));
  }
  const std::size_t before = events().size();
  auto second = run_quick_remove_request(run_host(), state, session_id, brush_request());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Quick Remove is already running for this edit session");
  EXPECT_EQ(events().size(), before) << "a refused run sends no event";

  // A well-formed generation that does not match the run gives false rather than an error, and the
  // run goes on. Only a malformed one is an error, and the run's own generation gives true.
  EXPECT_EQ(cancel_quick_remove(*state, session_id, platform::new_uuid()), false);
  EXPECT_EQ(cancel_quick_remove(*state, session_id, "gen").error(), "Quick Remove generation must be a UUID");
  EXPECT_EQ(cancel_quick_remove(*state, session_id, request.generation), true);
  {
    std::lock_guard hold(mutex_);
    // The cancel has already been requested, so the run meets the flag at its next check instead
    // of racing with it.
    released_ = true;
  }
  changed_.notify_all();
  auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Object removal was cancelled") << "seen by the replay of earlier removals";
  EXPECT_TRUE(ended.error().is(FailureKind::Cancelled));
  const auto last = events().back();
  EXPECT_EQ(text(last, "stage"), "cancelled");
  EXPECT_EQ(text(last, "error"), "Object removal was cancelled");
  // A cancelled run cleans up as well: it leaves the registry, and it leaves neither staged rows
  // nor a preview on the session.
  EXPECT_EQ(registered_runs(), 0u);
  EXPECT_EQ(staged_rows(), 0u);
  EXPECT_FALSE(session().state.preview_asset);
}

// Every refusal here comes before the admission event, so the log must still be empty at the end.
// A malformed session ID and an unknown one are told apart by their messages, and only the unknown
// one is checked for the expired kind.
TEST_F(QuickRemoveRuns, RefusedAdmissionsSendNoEvent) {
  auto request = brush_request();
  EXPECT_EQ(run_quick_remove_request(run_host(), state, "abc", request).error(), "Edit session ID must be a UUID");
  const auto expired = run_quick_remove_request(run_host(), state, platform::new_uuid(), request);
  EXPECT_EQ(expired.error(), "The edit session has expired");
  EXPECT_TRUE(expired.error().is(FailureKind::SessionExpired));
  request.generation = "first";
  EXPECT_EQ(run_quick_remove_request(run_host(), state, session_id, request).error(),
            "Quick Remove generation must be a UUID");
  state->update_preparing = true;
  EXPECT_EQ(run_quick_remove_request(run_host(), state, session_id, brush_request()).error(),
            "An app update is preparing to install; new work is paused");
  // Reset so that the cancel calls below are judged on their session alone.
  state->update_preparing = false;
  EXPECT_TRUE(events().empty());
  const auto cancel_expired = cancel_quick_remove(*state, platform::new_uuid(), platform::new_uuid());
  EXPECT_EQ(cancel_expired.error(), "The edit session has expired");
  EXPECT_TRUE(cancel_expired.error().is(FailureKind::SessionExpired));
}

TEST_F(QuickRemoveRuns, ABlockingTaskThatEndsAbnormallyFailsTheRunWithItsDescription) {
  auto result = run_quick_remove_request(run_host(std::unexpected(std::string("task 9 was cancelled"))), state,
                                         session_id, brush_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "task 9 was cancelled");
  const auto seen = events();
  // The job did not run, so only the admission and the closing error are sent, with no stage
  // report between them. The host's text reaches both the result and the event unchanged.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(text(seen.back(), "stage"), "error");
  EXPECT_EQ(text(seen.back(), "error"), "task 9 was cancelled");
  EXPECT_EQ(registered_runs(), 0u);
}

}  // namespace
}  // namespace lumivora::local_inpaint::quick_remove_runs_cases
