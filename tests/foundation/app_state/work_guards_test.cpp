// The work gate, the poisoning guards and the registries of the native state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app_state/native_state.h"

namespace lumivora::app_state::work_guards_cases {
namespace {

using namespace std::chrono_literals;

// Runs acquire_work_permit against a fresh state per row, so no flag or permit carries over from
// one combination to the next.
TEST(WorkGate, RefusesNewWorkDuringAnUpdate) {
  struct Case {
    bool preparing, installing, writer;
    std::string error;  // empty: a permit
  };
  // The rows fix which reason wins. With both flags set the answer is the installing text, but
  // once a write permit is held the answer is the preparing text, even in the last row where both
  // flags are set too.
  const std::vector<Case> cases = {
      {false, false, false, ""},
      {true, false, false, std::string(kUpdatePreparing)},
      {false, true, false, std::string(kUpdateInstalling)},
      {true, true, false, std::string(kUpdateInstalling)},
      {false, false, true, std::string(kUpdatePreparing)},
      {true, true, true, std::string(kUpdatePreparing)},
  };
  for (const auto& c : cases) {
    NativeState state;
    state.update_preparing = c.preparing;
    state.update_installing = c.installing;
    std::optional<WorkGate::WritePermit> writer;
    // A zero wait is enough because nothing else holds this new gate. The permit lives until the
    // end of the loop body, so the request below meets a held writer.
    if (c.writer) writer = state.work_gate->write_for(0ms);
    auto permit = acquire_work_permit(state);
    if (c.error.empty()) EXPECT_TRUE(permit.has_value());
    else EXPECT_EQ(permit.error(), c.error);
    // `permit` is still in scope here, which is why a granted row counts one reader and not zero.
    EXPECT_EQ(state.work_gate->readers(), c.error.empty() ? 1u : 0u) << "a refused permit is released";
  }
}

TEST(WorkGate, TheInstallWaitsForRunningWorkAndTimesOut) {
  auto gate = WorkGate::create();
  auto permit = gate->try_read();
  ASSERT_TRUE(permit);
  EXPECT_FALSE(gate->write_for(50ms)) << "a running piece of work holds the install off";
  // The read permit moves into the thread, which keeps it for about 50 ms and gives it up when
  // `done` goes out of scope. The lambda is mutable because it moves out of its own capture.
  std::thread finisher([p = std::move(*permit)]() mutable {
    std::this_thread::sleep_for(50ms);
    auto done = std::move(p);
  });
  // Moving from `*permit` does not clear `permit` itself, so it is reset here to leave the thread
  // as the one holder the writer waits for.
  permit.reset();
  auto writer = gate->write_for(5s);
  // The join comes before the assertion: a failed ASSERT_TRUE returns from the test, and
  // destroying a thread that is still joinable ends the process.
  finisher.join();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(gate->try_read()) << "no new work while the install holds the gate";
  writer.reset();
  EXPECT_TRUE(gate->try_read());
}

TEST(WorkGate, AWaitingInstallAdmitsNoNewWork) {
  auto gate = WorkGate::create();
  // Held to the end of the test, so the 300 ms write attempt below cannot succeed and has to time
  // out.
  auto running = gate->try_read();
  std::thread install([&] { auto w = gate->write_for(300ms); });
  // The pause has to be long enough for the thread to start waiting and shorter than its 300 ms,
  // so that the read attempt falls inside the wait.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(gate->try_read());
  install.join();
  // `running` is still held at this point, so the new permit is granted beside an existing reader
  // and not on an idle gate.
  EXPECT_TRUE(gate->try_read()) << "the timed-out install no longer holds new work off";
}

TEST(Guarded, AHolderThatFailsPoisonsTheLockForEveryLaterUser) {
  Guarded<std::vector<int>> guarded;
  ASSERT_TRUE(guarded.with([](auto& v) { v.push_back(1); }));
  // The exception travels through with() to the caller unchanged, and the lock is marked on the
  // way. The earlier successful call shows that normal use does not mark it.
  EXPECT_THROW((void)guarded.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_EQ(guarded.with([](auto& v) { return v.size(); }).error(), kPoisonedLock);
  // Compares with the literal text and not the constant, so a change to the wording of
  // kPoisonedLock is noticed here.
  EXPECT_EQ(guarded.lock().error(), "poisoned lock: another task failed inside");

  GuardedRw<int> rw;
  // No callback is involved here: the write guard `w` is destroyed while the exception unwinds the
  // block, and that alone has to poison the lock for readers and writers alike.
  EXPECT_THROW(
      {
        auto w = rw.write();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(rw.read().error(), kPoisonedLock);
  EXPECT_EQ(rw.write().error(), kPoisonedLock);
}

TEST(Guarded, APoisonedLockAnswersItsKindThroughTheStateCalls) {
  // Generic, because the guarded members it is used on hold different types.
  const auto poison = [](auto& guarded) {
    EXPECT_THROW((void)guarded.with([](auto&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  };
  // An ASSERT_ that fails inside this lambda returns from the lambda alone, so the calls after it
  // are still tried, and `call` tells which one failed.
  const auto expect_poisoned = [](const auto& outcome, const char* call) {
    ASSERT_FALSE(outcome) << call;
    EXPECT_TRUE(outcome.error().is(FailureKind::PoisonedLock)) << call;
    EXPECT_EQ(outcome.error(), kPoisonedLock) << call;
  };
  NativeState scans;
  // Poisoning the queue alone must fail both calls, even though the request is for a root that has
  // no scan running.
  poison(scans.queued_rescans);
  expect_poisoned(request_root_scan(scans, "r"), "a scan request behind the running set");
  expect_poisoned(take_queued_rescan(scans, "r"), "taking a queued rescan");

  NativeState catalog;
  EXPECT_THROW(
      {
        auto w = catalog.catalog.write();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  expect_poisoned(catalog_handle(catalog), "the catalog handle");

  NativeState install;
  // The slot needs a non-null pointer to get past the not-initialized answer. The query below
  // never touches the catalog, so the address of an int serves, and the custom deleter casts it
  // back so that it is freed as the int it is. The temporary write guard is released at the end of
  // this statement.
  install.catalog.write().value().operator*() = std::shared_ptr<catalog::Catalog>(
      reinterpret_cast<catalog::Catalog*>(new int(0)), [](catalog::Catalog* c) { delete reinterpret_cast<int*>(c); });
  poison(install.edit_sessions);
  // The query answers that no transfers are active, so the check goes on until it reaches the
  // poisoned edit sessions.
  expect_poisoned(check_ready_for_update_install(install, [](catalog::Catalog&) -> Outcome<bool> { return false; }),
                  "the install check's last question");
}

TEST(GuardedRw, ReadersShareItAndAWriterGetsInWhileReadersKeepArriving) {
  GuardedRw<int> rw;
  {
    // `first` stays held until the block ends and the second thread is joined inside it, so the
    // two reads really overlap. A lock that kept readers apart would hang at the join.
    auto first = rw.read();
    ASSERT_TRUE(first);
    std::thread second([&] { EXPECT_EQ(**rw.read(), 0) << "a second reader enters beside the first"; });
    second.join();
  }
  // Each reader stays until another has come in after it (or a bounded while),
  // so one is nearly always inside: a lock that lets new readers pass a
  // waiting writer keeps the writer out, and the case hangs until its time-out.
  std::atomic<bool> written{false};
  // Counts how often a reader has come in. A reader that enters as number 5 keeps its guard until
  // the count reaches 6, or for 1000 yields at most, so that the last one inside cannot wait
  // forever.
  std::atomic<int> entries{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!written.load()) {
        auto held = rw.read();
        if (!held) {
          ADD_FAILURE() << held.error();
          return;
        }
        const int me = ++entries;
        for (int i = 0; i < 1000 && entries.load() == me; ++i) std::this_thread::yield();
      }
    });
  while (entries.load() < 1000) std::this_thread::yield();
  {
    // At least 1000 entries have been made by now, so the writer competes with readers that are
    // already overlapping.
    auto w = rw.write();
    EXPECT_TRUE(w);
    if (w) **w = 1;
    // Set even if the write was refused, and the check above is an EXPECT for the same reason:
    // without this store the reader loops would not end and the joins below would hang.
    written = true;
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(**rw.read(), 1);
}

// A new state has an empty catalog slot, and asking for the handle has to give an error and not a
// null pointer.
TEST(Catalog, IsNotInitializedBeforeTheSetup) {
  NativeState state;
  EXPECT_EQ(catalog_handle(state).error(), kCatalogNotInitialized);
}

TEST(RootScans, QueueOneRescanWhileAScanRuns) {
  NativeState state;
  // True tells the caller to run the scan itself; false, as on the next line, means that a run is
  // already under way and the request is left for it.
  EXPECT_EQ(request_root_scan(state, "r"), true);
  EXPECT_EQ(request_root_scan(state, "r"), false);
  EXPECT_EQ(end_root_scan(state, "r"), true);
  EXPECT_EQ(request_root_scan(state, "r"), true);

  EXPECT_EQ(request_root_scan(state, "r"), false);
  EXPECT_EQ(take_queued_rescan(state, "r"), true);
  EXPECT_EQ(is_root_scan_running(state, "r"), true) << "a queued rescan keeps the root marked";
  // With nothing queued, the same call ends the run: it answers false and frees the root, as the
  // next line shows.
  EXPECT_EQ(take_queued_rescan(state, "r"), false);
  EXPECT_EQ(is_root_scan_running(state, "r"), false);

  EXPECT_EQ(try_begin_root_scan(state, "s"), true);
  EXPECT_EQ(try_begin_root_scan(state, "s"), false);
  clear_root_scan(state, "s");
  EXPECT_EQ(is_root_scan_running(state, "s"), false);

  state.update_preparing = true;
  // False looks the same as a request queued behind a running scan, so the line after it checks
  // that the root was not marked. try_begin_root_scan names the reason instead.
  EXPECT_EQ(request_root_scan(state, "t"), false);
  EXPECT_EQ(is_root_scan_running(state, "t"), false) << "nothing is recorded during an update";
  EXPECT_EQ(try_begin_root_scan(state, "t").error(), kUpdatePreparing);
  // The preparing flag stays set, so this also shows that installing wins when both are on.
  state.update_installing = true;
  EXPECT_EQ(try_begin_root_scan(state, "t").error(), kUpdateInstalling);
}

TEST(RootScans, ARequestRacingTheEndOfARunIsNeverLost) {
  // Either the ending run takes the request as one more pass, or the request
  // finds the root free and starts a run of its own.
  NativeState state;
  for (int round = 0; round < 5000; ++round) {
    ASSERT_EQ(request_root_scan(state, "r"), true);
    // Each thread writes just its own result, and both are read only after the joins, so they need
    // no lock.
    Outcome<bool> took, started;
    std::thread ending([&] { took = take_queued_rescan(state, "r"); });
    std::thread asking([&] { started = request_root_scan(state, "r"); });
    ending.join();
    asking.join();
    // If the ending run goes first, it finds nothing queued and frees the root, so `started` is
    // true. If the request goes first, it is queued and `took` is true. Both being false would
    // mean that nobody scans.
    ASSERT_TRUE(*took || *started) << "round " << round << ": the request was lost";
    // The root is still marked in either case, by the extra pass or by the new run. Without this
    // the first request of the next round would answer false.
    clear_root_scan(state, "r");
  }
}

TEST(PreparedShares, KeepAtMostSixteenAndOnePerPhoto) {
  NativeState state;
  ASSERT_TRUE(store_prepared_share(state, {"a1", "p1", {}}));
  ASSERT_TRUE(store_prepared_share(state, {"a2", "p1", {}}));
  EXPECT_EQ(take_prepared_share(state, "a1", "p1").value(), std::nullopt) << "replaced by the newer share";
  // The share a2 is still stored, so these 17 bring the total to 18, two above the limit of 16.
  // Each has its own photo, so none replaces another.
  for (int i = 0; i < 17; ++i)
    ASSERT_TRUE(store_prepared_share(state, {"b" + std::to_string(i), "q" + std::to_string(i), {}}));
  EXPECT_EQ(state.prepared_shares.with([](auto& m) { return m.size(); }).value(), kMaxPreparedShares);

  ASSERT_TRUE(store_prepared_share(state, {"c", "photo", {}}));
  EXPECT_EQ(take_prepared_share(state, "c", "other").value(), std::nullopt);
  // The ids match this time, yet nothing is returned, because the mismatched attempt before it
  // already removed the share.
  EXPECT_EQ(take_prepared_share(state, "c", "photo").value(), std::nullopt) << "a wrong photo drops the share";
  ASSERT_TRUE(store_prepared_share(state, {"d", "photo", {}}));
  auto taken = take_prepared_share(state, "d", "photo");
  // Two layers are checked: the call itself succeeded, and it returned a share and not an empty
  // optional.
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->asset_id, "d");
}

TEST(UpdateInstall, WaitsForUploadsExportsAndEditsInThatOrder) {
  NativeState state;
  bool transfers_active = false;
  // Captures the flag by reference, so setting transfers_active further down changes what later
  // checks are told.
  const auto query = [&](catalog::Catalog&) -> Outcome<bool> { return transfers_active; };
  EXPECT_EQ(check_ready_for_update_install(state, query).error(), kCatalogNotInitialized)
      << "without a catalog the transfer question cannot be answered";
  state.catalog.write().value().operator*() = std::shared_ptr<catalog::Catalog>(
      reinterpret_cast<catalog::Catalog*>(new int(0)), [](catalog::Catalog* c) { delete reinterpret_cast<int*>(c); });
  EXPECT_TRUE(check_ready_for_update_install(state, query));

  const std::string uploads = "Finish or cancel active uploads before installing an update";
  const std::string exports = "Finish or cancel active exports before installing an update";
  const std::string edits = "Save or cancel open photo edits before installing an update";
  (void)state.edit_sessions.with([](auto& m) { m["s"] = app_state::EditSessionEntry{"p", {}, {}}; });
  // This session stays open for the rest of the test. The later export and upload answers
  // therefore show which reason is named first, not merely that one exists.
  EXPECT_EQ(check_ready_for_update_install(state, query).error(), edits);
  // A finished batch must fall through to the next question, so the answer stays with the open
  // edit.
  for (const std::string status : {"completed", "completed-with-errors", "cancelled"}) {
    (void)state.batch_export.with([&](auto& job) { job = BatchExportSlot{status, {}}; });
    EXPECT_EQ(check_ready_for_update_install(state, query).error(), edits) << status << " does not block";
  }
  (void)state.batch_export.with([](auto& job) { job = BatchExportSlot{"running", {}}; });
  EXPECT_EQ(check_ready_for_update_install(state, query).error(), exports);
  (void)state.batch_export.with([](auto& job) { job.reset(); });
  (void)state.video_exports.with([](auto& m) { m["v"] = nullptr; });
  // The batch slot was emptied before, so the video entry is the only export left. Its pointer is
  // null: being in the map is what counts.
  EXPECT_EQ(check_ready_for_update_install(state, query).error(), exports) << "a running video export holds it off";
  transfers_active = true;
  EXPECT_EQ(check_ready_for_update_install(state, query).error(), uploads);
}

TEST(PendingItems, AddOnlyNewTextsAndTakeThemOnce) {
  Guarded<std::vector<std::string>> list;
  // The second "a" is dropped although the list was empty at the start, so duplicates are also
  // caught within one call. The result holds only what was added, in order.
  EXPECT_EQ(add_pending_items(list, {"a", "b", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(add_pending_items(list, {"b", "c"}), (std::vector<std::string>{"c"}));
  // Both calls went into one list, which comes back in the order of first addition and is left
  // empty.
  EXPECT_EQ(take_pending_items(list).value(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(take_pending_items(list).value(), std::vector<std::string>{});
  EXPECT_EQ(add_pending_items(list, {"a"}), std::vector<std::string>{"a"}) << "taken texts count as new again";
}

}  // namespace
}  // namespace lumivora::app_state::work_guards_cases
