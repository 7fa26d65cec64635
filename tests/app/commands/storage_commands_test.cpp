// The storage commands through their bodies: answers, the events that frame
// a clean-up and close a failed or cancelled scan, and the work gate.
#include <gtest/gtest.h>

#include "commands/storage_commands.h"
#include "commands_fixture.h"
#include "platform/uuid_text.h"

namespace commands_storage_commands {

namespace {

namespace fs = std::filesystem;
using lumivora::json::Value;
namespace commands = lumivora::commands;

// Fails the test on bad JSON but still returns a null Value, since a function with a result cannot
// use ASSERT.
Value parse(const std::string& text) {
  auto value = lumivora::json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

lumivora::models::AbandonedDataScanRequest scan_request(const std::string& generation) { return {generation}; }

class StorageCommandsTest : public commands_test::CommandsTest {
 protected:
  // Copies the payloads of the audit events in the order they were sent and leaves out the host's
  // other events. Tests call recorder.clear() between steps, so a comparison covers one command at
  // a time.
  std::vector<std::string> audit_events() {
    std::vector<std::string> payloads;
    for (const auto& e : recorder.events())
      if (e.name == "storage:audit-progress") payloads.push_back(e.payload);
    return payloads;
  }
  lumivora::models::AbandonedDataCleanupInput cleanup_input(const std::string& audit_id,
                                                            const std::vector<std::string>& ids) {
    return {audit_id, ids};
  }
};

TEST_F(StorageCommandsTest, ScanAndCleanupOfTheLatestScan) {
  add_jpeg("kept.jpg");
  add_jpeg("gone.jpg");
  // Both photos are imported before this file is deleted, so the catalog still knows a photo whose
  // file is gone. That is the one candidate the scan should find; kept.jpg must not appear.
  fs::remove(folder() / "gone.jpg");
  const std::string generation = lumivora::platform::new_uuid();
  auto scanned = commands::storage_scan_abandoned(host(), state, scan_request(generation));
  ASSERT_TRUE(scanned) << scanned.error();
  Value result = parse(*scanned);
  ASSERT_EQ(result.find("generation")->as_string(), generation);
  const auto& candidates = result.find("candidates")->as_array();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].find("relativePath")->as_string(), "gone.jpg");
  // Only the last event is compared, as the number of progress reports before it is not fixed
  // here.
  EXPECT_EQ(audit_events().back(), "{\"generation\":\"" + generation + "\",\"phase\":\"completed\",\"progress\":1.0}");

  recorder.clear();
  // The clean-up names the scan by its auditId and the items by candidate id. The generation is a
  // separate id, chosen by the caller, and serves to label the events.
  const std::string audit_id = result.find("auditId")->as_string();
  auto cleaned = commands::storage_cleanup_abandoned(host(), state,
                                                     cleanup_input(audit_id, {candidates[0].find("id")->as_string()}));
  ASSERT_TRUE(cleaned) << cleaned.error();
  Value answer = parse(*cleaned);
  EXPECT_EQ(answer.find("removedCandidateIds")->as_array().size(), 1u);
  EXPECT_TRUE(answer.find("usage")->find("lastAuditAt"));
  // The opening event has no "error" key, while the closing one carries it as null. The whole list
  // is compared, so a further event between or after these two would fail the test.
  const std::vector<std::string> framing = {
      "{\"generation\":\"" + generation + "\",\"phase\":\"cleaning\",\"progress\":0.0}",
      "{\"error\":null,\"generation\":\"" + generation + "\",\"phase\":\"completed\",\"progress\":1.0}"};
  EXPECT_EQ(audit_events(), framing);

  // An audit the store does not hold: the body's answer, and no event.
  recorder.clear();
  // A fresh UUID is well formed but belongs to no scan. This is refused before the opening event,
  // unlike a bad selection in a known scan, which is closed with a "failed" event.
  auto stale = commands::storage_cleanup_abandoned(host(), state, cleanup_input(lumivora::platform::new_uuid(), {}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "This unused-data scan has expired; scan again");
  EXPECT_TRUE(audit_events().empty());
}

TEST_F(StorageCommandsTest, CleanupFailureClosesWithTheMessage) {
  auto scanned = commands::storage_scan_abandoned(host(), state, scan_request(lumivora::platform::new_uuid()));
  ASSERT_TRUE(scanned) << scanned.error();
  const Value result = parse(*scanned);
  const std::string generation = result.find("generation")->as_string();
  recorder.clear();
  // The audit id is real and the candidate id is made up, so the clean-up gets past the audit
  // lookup and fails on the selection.
  auto cleaned = commands::storage_cleanup_abandoned(
      host(), state, cleanup_input(result.find("auditId")->as_string(), {lumivora::platform::new_uuid()}));
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(), "An unused-data selection does not belong to this scan");
  // The closing event repeats the command's own message under the scan's generation, so a listener
  // learns of the failure without the command's answer.
  EXPECT_EQ(audit_events().back(),
            "{\"error\":\"An unused-data selection does not belong to this scan\",\"generation\":\"" + generation +
                "\",\"phase\":\"failed\",\"progress\":0.0}");
}

TEST_F(StorageCommandsTest, FailedAndCancelledScansAreClosed) {
  auto failed = commands::storage_scan_abandoned(host(), state, scan_request("soon"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Storage scan generation must be a UUID");
  // A scan refused for its generation still sends one closing event, and it echoes the bad text so
  // that the caller can match it.
  EXPECT_EQ(audit_events(),
            (std::vector<std::string>{"{\"error\":\"Storage scan generation must be a UUID\","
                                      "\"generation\":\"soon\",\"phase\":\"failed\",\"progress\":0.0}"}));

  recorder.clear();
  const std::string generation = lumivora::platform::new_uuid();
  std::string cancel_answer;
  auto base = host();
  // A host that cancels the scan from inside one of its own progress reports, so the cancel surely
  // lands while the scan is running. Reports are recognised by "rootName" in the payload. The real
  // emit runs first, which keeps the recorded order true.
  lumivora::app_state::TaskHost cancelling{
      [&, emit = base.emit](std::string_view name, std::string_view payload) {
        auto reached = emit(name, payload);
        if (name == "storage:audit-progress" && payload.find("rootName") != std::string_view::npos)
          cancel_answer =
              commands::AnswerText(commands::storage_cancel_abandoned_scan(state, generation)).value_or("failed");
        return reached;
      },
      base.spawn_blocking};
  auto cancelled = commands::storage_scan_abandoned(cancelling, state, scan_request(generation));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Storage scan cancelled");
  // "true" means that a running scan with this generation was found.
  EXPECT_EQ(cancel_answer, "true");
  auto events = audit_events();
  ASSERT_GE(events.size(), 2u);
  // A cancelled scan ends with two events that differ only in the "error" key: the first lacks it
  // and the second has it as null.
  EXPECT_EQ(events[events.size() - 2],
            "{\"generation\":\"" + generation + "\",\"phase\":\"cancelled\",\"progress\":0.0}");
  EXPECT_EQ(events.back(),
            "{\"error\":null,\"generation\":\"" + generation + "\",\"phase\":\"cancelled\",\"progress\":0.0}");
  // The scan has ended, so the same generation no longer names anything to cancel.
  EXPECT_EQ(commands::storage_cancel_abandoned_scan(state, generation), "false");
}

TEST_F(StorageCommandsTest, UsageAnswersFiguresInOrder) {
  add_jpeg("a.jpg");
  auto usage = commands::storage_usage(host(), state);
  ASSERT_TRUE(usage) << usage.error();
  // Checked on the raw text, because a lookup by key in the parsed value would not show the order.
  EXPECT_TRUE(usage->starts_with("{\"totalBytes\":")) << *usage;
  const Value figures = parse(*usage);
  // Importing the one photo leaves one file in the cache.
  EXPECT_EQ(figures.find("cacheFileCount")->as_uint(), 1u);
  // With no scan run yet the key is left out altogether rather than set to null.
  EXPECT_EQ(figures.find("lastAuditAt"), nullptr);
}

TEST_F(StorageCommandsTest, WorkGateAndReadersRefuseBeforeAnyEvent) {
  state->update_preparing = true;
  const std::string gate(lumivora::app_state::kUpdatePreparing);
  // The request is valid, so the refusal can come only from the gate.
  const auto request = scan_request(lumivora::platform::new_uuid());
  EXPECT_EQ(commands::storage_usage(host(), state).error(), gate);
  EXPECT_EQ(commands::storage_scan_abandoned(host(), state, request).error(), gate);
  EXPECT_EQ(
      commands::storage_cleanup_abandoned(host(), state, cleanup_input(lumivora::platform::new_uuid(), {})).error(),
      gate);
  EXPECT_EQ(commands::storage_cancel_abandoned_scan(state, lumivora::platform::new_uuid()),
            "false");  // takes no permit
  state->update_preparing = false;
  // A scan that fails later than the gate sends a "failed" event; one stopped at the gate sends
  // nothing, and neither does the clean-up.
  EXPECT_TRUE(audit_events().empty());
}

}  // namespace

}  // namespace commands_storage_commands
