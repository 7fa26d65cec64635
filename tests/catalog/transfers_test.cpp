// The upload transfer queue: checks, state changes and their refusal texts.
#include "catalog/transfers.h"

#include "catalog_fixture.h"

namespace lumivora::catalog::testing::transfers_cases {
namespace {

// Drives the transfer queue through its catalog calls alone, with no network: a transfer is
// enqueued, moved along by progress reports, then completed, failed, cancelled or requeued, and
// the returned record or the raw rows are checked. SetUp gives each test one root and one photo,
// and start() and prepared() give input that passes the checks, so a test changes only what it is
// about. States and times a test needs at once are written with SQL, past the queue's own rules.
class TransfersTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    root = add_root("Trips");
    // The fingerprint must agree with the one in prepared(); an enqueue with another is refused as
    // if the photo were gone.
    photo = add_photo(root, "pano.jpg", 1, "fp-1");
  }
  // No id and no method are set here. Each enqueue then makes a new UUID, so repeated calls give
  // separate transfers, and the method comes out as PUT.
  TransferStartInput start() {
    TransferStartInput in;
    in.photo_id = photo;
    // The outer spaces are there to be trimmed; the stored title is "Alps at dawn".
    in.title = "  Alps at dawn ";
    in.upload_url = "https://bucket.example/put?signature=secret";
    in.headers = {{"x-amz-checksum-sha256", "c2VjcmV0"}};
    return in;
  }
  // The values are positional: byte count, file name, source fingerprint, an unset optional,
  // content type, and a checksum of 64 lower-case hex digits.
  PreparedUpload prepared() { return {1000, "pano.jpg", "fp-1", std::nullopt, "image/jpeg", std::string(64, 'a')}; }
  // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
  // the caller goes on with an empty record.
  StoredTransfer enqueue() {
    auto t = catalog_enqueue_transfer(cat(), start(), prepared());
    EXPECT_TRUE(t) << t.error();
    return t ? *t : StoredTransfer{};
  }
  // Sets the state whatever the current one is, because the refusals live in the queue's calls and
  // not in this statement.
  void set_state(const std::string& id, const char* state) {
    exec("UPDATE transfers SET state = '" + std::string(state) + "' WHERE id = '" + id + "'");
  }
  LibraryRoot root;
  std::string photo;
};

TEST_F(TransfersTest, EnqueueStoresACheckedTransfer) {
  auto t = enqueue();
  EXPECT_TRUE(is_uuid(t.id));
  EXPECT_EQ(t.title, "Alps at dawn");
  EXPECT_EQ(t.status, TransferStatus::queued);
  EXPECT_EQ(t.method, "PUT");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(t.headers, (HeaderMap{{"x-amz-checksum-sha256", "c2VjcmV0"}}));
  EXPECT_EQ(t.bytes_total, 1000u);
  EXPECT_FALSE(t.share_id);
  // Compared as stored text, so the JSON must be compact. The query has no WHERE because the table
  // holds a single row.
  EXPECT_EQ(scalar("SELECT headers_json FROM transfers"), R"({"x-amz-checksum-sha256":"c2VjcmV0"})");
  EXPECT_TRUE(has_active_transfers(cat()).value());
}

// Each row changes one field of otherwise valid input, so the refusal can only come from that
// field. Limits are met on both sides: titles of 200 and 201 characters, file names of 255 and
// 256, share ids of 64 and 65.
TEST_F(TransfersTest, EnqueueChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(TransferStartInput&, PreparedUpload&)> change;
    const char* error;  // nullptr when accepted
  } cases[] = {
      {"bad id", [](auto& in, auto&) { in.id = "nope"; }, "Transfer ID must be a UUID"},
      {"braced id", [](auto& in, auto&) { in.id = "{01234567-89ab-cdef-0123-456789abcdef}"; }, nullptr},
      {"method", [](auto& in, auto&) { in.method = "PATCH"; }, "Only PUT and POST uploads are supported"},
      {"post", [](auto& in, auto&) { in.method = "post"; }, nullptr},
      {"blank title", [](auto& in, auto&) { in.title = " \t "; },
       "Share title must contain between 1 and 200 characters"},
      {"200 characters", [](auto& in, auto&) { in.title = std::string(200, 'x'); }, nullptr},
      {"201 characters", [](auto& in, auto&) { in.title = std::string(201, 'x'); },
       "Share title must contain between 1 and 200 characters"},
      {"200 wide characters",
       [](auto& in, auto&) {
         // 200 characters of two UTF-8 bytes each make 400 bytes and are still accepted: the title
         // limit counts characters, not bytes.
         in.title.clear();
         for (int i = 0; i < 200; ++i) in.title += "\u00e9";
       },
       nullptr},
      {"255 name", [](auto&, auto& p) { p.file_name = std::string(255, 'n'); }, nullptr},
      {"256 name", [](auto&, auto& p) { p.file_name = std::string(256, 'n'); }, "Prepared upload file name is invalid"},
      {"slash", [](auto&, auto& p) { p.file_name = "a/b.jpg"; }, "Prepared upload file name is invalid"},
      {"backslash", [](auto&, auto& p) { p.file_name = "a\\b.jpg"; }, "Prepared upload file name is invalid"},
      {"content type", [](auto&, auto& p) { p.content_type = "image/webp"; },
       "Prepared upload content type is unsupported"},
      {"png", [](auto&, auto& p) { p.content_type = "image/png"; }, nullptr},
      {"empty checksum", [](auto&, auto& p) { p.sha256 = ""; }, nullptr},
      {"upper-case checksum", [](auto&, auto& p) { p.sha256 = std::string(64, 'A'); },
       "Prepared upload checksum is invalid"},
      {"share id", [](auto& in, auto&) { in.share_id = std::string(64, 'z'); }, nullptr},
      {"long share id", [](auto& in, auto&) { in.share_id = std::string(65, 'z'); }, "Remote share ID is invalid"},
      {"share id with hyphen", [](auto& in, auto&) { in.share_id = "a-b"; }, "Remote share ID is invalid"},
      {"changed photo", [](auto&, auto& p) { p.source_fingerprint = "fp-2"; },
       "The selected photo no longer exists in the catalog"},
  };
  for (const auto& c : cases) {
    // Fresh copies for every row, or one row's bad value would still be there in the next.
    auto in = start();
    auto p = prepared();
    c.change(in, p);
    auto r = catalog_enqueue_transfer(cat(), in, p);
    if (c.error) {
      // Stops the test here because the next line reads the error, which an accepted transfer does
      // not have.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    }
  }
}

TEST_F(TransfersTest, EnqueueAgainResetsAFinishedTransferButRefusesARunningOne) {
  auto t = enqueue();
  // Marks the row so the end of the test can tell what a new enqueue keeps (creation time, share
  // URL) from what it resets (bytes sent, error).
  exec("UPDATE transfers SET created_at_ms = 5, share_url = 'https://s/1', bytes_sent = 9, error = 'x'");
  for (const char* running : {"queued", "preparing", "uploading", "processing"}) {
    set_state(t.id, running);
    auto in = start();
    // Without the old id the enqueue would add a second transfer instead of meeting this one.
    in.id = t.id;
    auto r = catalog_enqueue_transfer(cat(), in, prepared());
    ASSERT_FALSE(r) << running;
    EXPECT_EQ(r.error(), std::string("An upload in the ") + running + " state cannot be queued again");
  }
  set_state(t.id, "completed");
  auto in = start();
  in.id = t.id;
  in.title = "New title";
  auto again = catalog_enqueue_transfer(cat(), in, prepared()).value();
  EXPECT_EQ(again.status, TransferStatus::queued);
  EXPECT_EQ(again.bytes_sent, 0u);
  EXPECT_FALSE(again.error_message);
  EXPECT_EQ(again.title, "New title");
  EXPECT_EQ(again.share_url, "https://s/1");
  // The 5 ms written above, read back as five milliseconds after the epoch: queueing again does
  // not make the transfer newer.
  EXPECT_EQ(again.created_at, "1970-01-01T00:00:00.005Z");
}

TEST_F(TransfersTest, StateTransitionsAndTheirRefusals) {
  auto t = enqueue();
  ASSERT_TRUE(update_transfer_progress(cat(), t.id, TransferStatus::uploading, 400, std::nullopt));
  auto running = get_transfer(cat(), t.id).value();
  // 400 of 1000 bytes. The exact comparison holds because the division rounds to the same double
  // as the literal.
  EXPECT_EQ(running.progress, 0.4);
  EXPECT_EQ(requeue_transfer(cat(), t.id, std::nullopt, std::nullopt, std::nullopt).error(),
            "An upload in the uploading state cannot be retried");
  EXPECT_EQ(catalog_complete_transfer(cat(), t.id, "https://share.example/s/1").error(),
            "An upload in the uploading state cannot be completed");
  // The completion refused in the uploading state is accepted from processing, so the move comes
  // before the address checks.
  ASSERT_TRUE(update_transfer_progress(cat(), t.id, TransferStatus::processing, 1000, std::nullopt));

  struct Url {
    const char* url;
    const char* error;
  } urls[] = {{"http://share.example/s/1", "Share URL must use HTTPS"},
              {"not a url", "Invalid share URL"},
              {"https://", "Invalid share URL"},
              {"/relative/path", "Invalid share URL"}};
  // A refused address must leave the transfer in processing, or the completion that follows could
  // not succeed.
  for (const auto& u : urls) EXPECT_EQ(catalog_complete_transfer(cat(), t.id, u.url).error(), u.error) << u.url;

  // The scheme is matched without regard to case, and the address is stored as it was given.
  auto done = catalog_complete_transfer(cat(), t.id, "HTTPS://share.example/s/1").value();
  EXPECT_EQ(done.status, TransferStatus::completed);
  EXPECT_EQ(done.share_url, "HTTPS://share.example/s/1");
  EXPECT_EQ(done.progress, 1.0);
  // The presigned address and its headers are credentials: gone once done.
  EXPECT_EQ(done.upload_url, "");
  EXPECT_TRUE(done.headers.empty());
  EXPECT_EQ(catalog_fail_transfer(cat(), t.id, "late").error(), "A completed upload cannot be marked failed");
  // A late byte count does not revive a finished transfer.
  ASSERT_TRUE(update_transfer_progress(cat(), t.id, TransferStatus::uploading, 10, std::nullopt));
  // The progress call above answered success, yet the state stands: a late report is dropped
  // rather than refused.
  EXPECT_EQ(get_transfer(cat(), t.id)->status, TransferStatus::completed);
  EXPECT_FALSE(has_active_transfers(cat()).value());

  // The id is well formed and the address valid, so the missing row is the only reason left to
  // refuse.
  EXPECT_EQ(catalog_complete_transfer(cat(), new_uuid(), "https://s/x").error(),
            "The upload transfer no longer exists");
  EXPECT_EQ(catalog_fail_transfer(cat(), new_uuid(), "x").error(), "The upload transfer no longer exists");
  EXPECT_EQ(get_transfer(cat(), new_uuid()).error(), "The upload transfer no longer exists");
  // Unlike the calls above, a progress report for an unknown transfer succeeds: having no row to
  // change is no failure.
  EXPECT_TRUE(update_transfer_progress(cat(), new_uuid(), TransferStatus::uploading, 1, std::nullopt));
}

TEST_F(TransfersTest, CancelClearsCredentialsAndRetryNeedsAFreshAddress) {
  auto t = enqueue();
  // A cancel is a progress update with the cancelled state, and that update also clears the
  // address and headers.
  ASSERT_TRUE(update_transfer_progress(cat(), t.id, TransferStatus::cancelled, 0, std::nullopt));
  auto cancelled = get_transfer(cat(), t.id).value();
  EXPECT_EQ(cancelled.upload_url, "");
  EXPECT_TRUE(cancelled.headers.empty());
  EXPECT_EQ(catalog_fail_transfer(cat(), t.id, "x").error(), "A cancelled upload cannot be marked failed");
  ASSERT_TRUE(update_transfer_progress(cat(), t.id, TransferStatus::uploading, 5, std::nullopt));
  EXPECT_EQ(get_transfer(cat(), t.id)->status, TransferStatus::cancelled);

  // The cancel erased the stored address and this call brings no other, so there is nowhere to
  // send the photo.
  EXPECT_EQ(requeue_transfer(cat(), t.id, std::nullopt, std::nullopt, std::nullopt).error(),
            "This upload needs a new upload address before it can be retried");
  auto retried = requeue_transfer(cat(), t.id, std::string("https://bucket.example/new"), std::string("post"),
                                  HeaderMap{{"h", "v"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->status, TransferStatus::queued);
  // The method was given as "post"; it is stored in upper case.
  EXPECT_EQ(retried->method, "POST");
  EXPECT_EQ(retried->headers, (HeaderMap{{"h", "v"}}));
  // The requeue takes no title, so the one from the first enqueue stays.
  EXPECT_EQ(retried->title, "Alps at dawn");
}

TEST_F(TransfersTest, FailureMessagesAreTrimmedAndCut) {
  auto t = enqueue();
  // Trimming comes before the emptiness check, so a message of blanks counts as empty.
  EXPECT_EQ(catalog_fail_transfer(cat(), t.id, "   ").error(), "Upload error message cannot be empty");
  // 1502 characters are trimmed to 1500 and then cut to 1000.
  auto failed = catalog_fail_transfer(cat(), t.id, " " + std::string(1500, 'e') + " ").value();
  EXPECT_EQ(failed.status, TransferStatus::failed);
  EXPECT_EQ(failed.error_message->size(), 1000u);
  EXPECT_EQ(failed.upload_url, start().upload_url);  // a failed upload may be retried as it was
  // With no new address, method or headers, the retry uses the stored ones, which a failure leaves
  // in place.
  auto retried = requeue_transfer(cat(), t.id, std::nullopt, std::nullopt, std::nullopt).value();
  EXPECT_EQ(retried.status, TransferStatus::queued);
  EXPECT_FALSE(retried.error_message);
  // The transfer was made from fp-1, so from here on its photo counts as gone.
  exec("UPDATE photos SET fingerprint = 'fp-2'");
  // Puts back the state from which the retry above succeeded, leaving the fingerprint as the only
  // difference.
  set_state(t.id, "failed");
  EXPECT_EQ(requeue_transfer(cat(), t.id, std::nullopt, std::nullopt, std::nullopt).error(),
            "The selected photo no longer exists in the catalog");
}

TEST_F(TransfersTest, RowsReadWithFallbacksAndNewestFirst) {
  // Writes the rows directly with values that need a fallback when read. The older row goes in
  // first, so reading in insertion order would give the wrong list.
  exec(
      "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, bytes_sent, "
      "total_bytes, created_at_ms, updated_at_ms, edit_revision) VALUES "
      "('old', 'p', 'f', 'u', 'PUT', 'broken', 'T', 'weird', -4, 0, 1, 1, -2), "
      "('new', 'p', 'f', 'u', 'PUT', '{\"a\":1}', 'T', 'uploading', 30, 10, 2, 2, NULL)");
  auto list = list_transfers(cat()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "new");
  // 30 of 10 bytes would be 3.0; progress is capped at 1.
  EXPECT_EQ(list[0].progress, 1.0);
  // The text is valid JSON, but its value is a number and not a string, so the headers read as
  // empty.
  EXPECT_TRUE(list[0].headers.empty());
  // An unknown state name reads as queued.
  EXPECT_EQ(list[1].status, TransferStatus::queued);
  EXPECT_EQ(list[1].bytes_sent, 0u);
  // A total of 0 gives progress 0 instead of a division by zero.
  EXPECT_EQ(list[1].progress, 0.0);
  EXPECT_EQ(list[1].edit_revision, 0u);
}

TEST_F(TransfersTest, InterruptedUploadsFailAtOpen) {
  std::vector<std::string> ids;
  for (const char* state : {"queued", "preparing", "uploading", "processing", "completed", "failed", "cancelled"}) {
    auto t = enqueue();
    set_state(t.id, state);
    // An old time on every row shows afterwards which rows the opening wrote to.
    exec("UPDATE transfers SET updated_at_ms = 1 WHERE id = '" + t.id + "'");
    ids.push_back(t.id);
  }
  // Opening the catalog again is what fails the transfers left in a running state.
  open();
  // The inner query fixes the order to that of insertion, the order of the loop above;
  // group_concat promises none by itself.
  EXPECT_EQ(scalar("SELECT group_concat(state, ',') FROM (SELECT state FROM transfers ORDER BY rowid)"),
            "failed,failed,failed,failed,completed,failed,cancelled");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers WHERE error = 'Upload interrupted; retry to continue' AND "
                   "updated_at_ms > 1"),
            "4");
  // The completed, failed and cancelled rows keep their old time: an earlier failure is not
  // written over with the interruption.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers WHERE updated_at_ms = 1"), "3");
}

}  // namespace
}  // namespace lumivora::catalog::testing::transfers_cases
