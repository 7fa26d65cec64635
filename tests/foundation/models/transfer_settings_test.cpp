/*
 * Checks the JSON forms of transfers, app settings, update status, library scans, batch exports
 * and storage audits. Inputs are read through a generic value and matched against exact error
 * texts, while records are built in memory and compared with their complete written form. Much of
 * it concerns empty optional values, which are written as null in some records and left out in
 * others. Derived figures such as transfer progress and batch totals are checked alongside the
 * writing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "models/export_records.h"
#include "models/transfer_settings.h"
#include "read_helpers.h"

namespace lumivora::models::transfer_settings_cases {
namespace {

using testing::command_error;
using testing::from_command;

// The optional fields of one record are not written alike: an empty `shareId` drops its key, while
// an empty `shareUrl` or `errorMessage` stays as null. Progress and the status names are covered
// as well.
TEST(TransferRecordWriter, ShareIdLeftOutOthersNull) {
  // Five bytes are sent against a total of 0. Progress must come out as 0.0 rather than the
  // infinity that 5 / 0 would give, which could not be written as a JSON number.
  TransferRecord t{"t",
                   "p",
                   "f.jpg",
                   "Title",
                   TransferStatus::uploading,
                   TransferRecord::progress_of(5, 0),
                   5,
                   0,
                   std::nullopt,
                   std::nullopt,
                   std::nullopt,
                   "2024-05-01T08:30:00Z",
                   "2024-05-01T08:30:01Z"};
  EXPECT_EQ(json::write_json(t), R"({"id":"t","photoId":"p","fileName":"f.jpg","title":"Title","status":"uploading",)"
                                 R"("progress":0.0,"bytesSent":5,"bytesTotal":0,"shareUrl":null,"errorMessage":null,)"
                                 R"("createdAt":"2024-05-01T08:30:00Z","updatedAt":"2024-05-01T08:30:01Z"})");
  // Once set, the key appears in its own place between `bytesTotal` and `shareUrl`, not at the
  // end.
  t.share_id = "s";
  EXPECT_NE(json::write_json(t).find(R"("bytesTotal":0,"shareId":"s","shareUrl":null)"), std::string::npos);
  // 30 of 20 bytes would be 1.5, so the result is capped at 1.0. The next line is the plain case,
  // 5 / 20 = 0.25.
  EXPECT_EQ(TransferRecord::progress_of(30, 20), 1.0);
  EXPECT_EQ(TransferRecord::progress_of(5, 20), 0.25);
  // The status argument only selects which enum's variant table to walk. Each entry is converted
  // both ways, so the text functions and the JSON names cannot drift apart, and a status added to
  // that table is covered without a change here.
  for (const auto& v : json_variants(TransferStatus{})) {
    EXPECT_EQ(transfer_status_text(v.value), v.name);
    EXPECT_EQ(transfer_status_from_text(v.name), v.value);
  }
  EXPECT_FALSE(transfer_status_from_text("Queued"));
}

TEST(TransferStartInput, ReaderRules) {
  // With keys, the optional values may simply be left out. In an array their places must be held
  // by null: six elements fail because `method` at index 6 is lacking, although null would do
  // there. `headers` at index 7 is different, as it may be missing from the array but may not be
  // null.
  const testing::MessageCase cases[] = {
      {R"({"photoId":"p","preparedAssetId":"a","title":"t","uploadUrl":"https://x"})", ""},
      {R"({"photoId":"p","preparedAssetId":"a","title":"t","uploadUrl":"u","headers":null})",
       "invalid type: null, expected a map"},
      {R"({"photoId":"p","preparedAssetId":"a","title":"t","uploadUrl":"u","headers":{"x":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"photoId":"p","preparedAssetId":"a"})", "missing field `title`"},
      {R"({"photoId":"p","preparedAssetId":"a","title":"t","uploadUrl":"u","id":5})",
       "invalid type: integer `5`, expected a string"},
      {R"([null,"p","a",null,"t","u",null])", ""},
      {R"([null,"p","a",null,"t","u"])", "invalid length 6, expected struct TransferStartInput with 8 elements"},
      {R"([null,"p","a",null,"t","u",null,{},1])", "invalid length 9, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct TransferStartInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<TransferStartInput>(c.text), c.message) << c.text;
  // `method` is null while `id` and the share id are absent, and each must end up empty. The two
  // header names differ only in case.
  auto t = from_command<TransferStartInput>(
      R"({"photoId":"p","preparedAssetId":"a","title":"t","uploadUrl":"u","method":null,"headers":{"X-A":"1","x-a":"2"}})");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->id || t->share_id || t->method);
  // Header keys are compared with case, so `X-A` and `x-a` stay two entries and neither value
  // replaces the other.
  EXPECT_EQ(t->headers.size(), 2u);
  EXPECT_EQ(t->headers.at("X-A"), "1");
}

// A patch holds only the values to change and is applied on top of existing settings. Null and an
// absent key both mean "leave as it is".
TEST(AppSettings, PatchAndStoredText) {
  // The byte limit has to be a whole, non-negative number, but a limit as small as 100 passes this
  // stage. In array form each of the four places must be filled, with null for no change.
  const testing::MessageCase cases[] = {
      {"{}", ""},
      {R"({"theme":null,"cacheLimitBytes":null,"checkForUpdatesAutomatically":null,"skippedVersion":null})", ""},
      {R"({"cacheLimitBytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"cacheLimitBytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"cacheLimitBytes":100})", ""},
      {"[null,null,null]", "invalid length 3, expected struct AppSettingsPatch with 4 elements"},
      {"false", "invalid type: boolean `false`, expected struct AppSettingsPatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<AppSettingsPatch>(c.text), c.message) << c.text;
  // The default limit of 2147483648 is 2^31 bytes, or 2 GiB, one more than a signed 32-bit integer
  // can hold.
  const AppSettings defaults;
  EXPECT_EQ(
      json::write_json(defaults),
      R"({"theme":"system","cacheLimitBytes":2147483648,"checkForUpdatesAutomatically":true,"skippedVersion":null})");
  auto nothing = from_command<AppSettingsPatch>(R"({"theme":null})");
  EXPECT_EQ(nothing->applied_to(defaults), defaults);
  // An empty string is a real value, not a missing one: `skippedVersion` becomes `""` instead of
  // staying null. The fields the patch does not mention keep their defaults.
  auto patch = from_command<AppSettingsPatch>(R"({"skippedVersion":"","theme":"dark"})");
  const AppSettings patched = patch->applied_to(defaults);
  EXPECT_EQ(json::write_json(patched),
            R"({"theme":"dark","cacheLimitBytes":2147483648,"checkForUpdatesAutomatically":true,"skippedVersion":""})");
  EXPECT_EQ(*json::read_json_text<AppSettings>(json::write_json(patched)), patched);
}

// Unlike the share id of a transfer, empty values here are written as null, so a reader of the
// status finds the same fifteen keys from the start.
TEST(UpdateStatusWriter, InitialStatusWritesAllFifteenKeys) {
  UpdateStatus status = UpdateStatus::initial("0.6.0");
  EXPECT_EQ(json::write_json(status),
            R"({"channel":"direct-stable","deliveryMode":"install-and-relaunch","currentVersion":"0.6.0",)"
            R"("state":"idle","availableVersion":null,"releaseNotes":null,"publishedAt":null,"downloadBytes":null,)"
            R"("downloadedBytes":null,"installerFileName":null,"installerSize":null,"installerSha256":null,)"
            R"("manualInstallerAvailable":false,"errorMessage":null,"lastCheckedAt":null})");
  // Zero bytes downloaded and an unknown size are different states: the copy writes `0` while the
  // original still writes null, and the two compare unequal.
  UpdateStatus copy = status;
  copy.download_bytes = 0;
  EXPECT_NE(json::write_json(copy).find(R"("downloadBytes":0,)"), std::string::npos);
  EXPECT_EQ(json::write_json(status).find(R"("downloadBytes":0,)"), std::string::npos);
  EXPECT_NE(copy, status);
}

TEST(LibraryScanProgressWriter, WritesThreeKeys) {
  EXPECT_EQ(json::write_json(LibraryScanProgress{"r", 10, 3}), R"({"rootId":"r","discovered":10,"scanned":3})");
}

TEST(BatchExport, InputsAndJobWriting) {
  // `format` may be left out of an object, but the array form needs an element for it, so a lone
  // list of ids fails with length 1 of 2.
  const testing::MessageCase starts[] = {
      {R"({"photoIds":["a"]})", ""},
      {R"({"format":"png"})", "missing field `photoIds`"},
      {R"({"photoIds":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"([["a"]])", "invalid length 1, expected struct PhotoBatchExportStartInput with 2 elements"},
  };
  for (const auto& c : starts) EXPECT_EQ(command_error<PhotoBatchExportStartInput>(c.text), c.message) << c.text;
  EXPECT_EQ(command_error<SnapshotSaveInput>(R"({"dataUrl":"d","suggestedFileName":"s"})"), "missing field `format`");
  EXPECT_EQ(command_error<SnapshotSaveInput>(R"({"format":"png"})"), "missing field `dataUrl`");
  EXPECT_EQ(command_error<SnapshotSaveInput>(R"({"dataUrl":"d","suggestedFileName":1,"format":"png"})"),
            "invalid type: integer `1`, expected a string");

  // The job is filled in without totals, which `recount` later derives from the items. The three
  // items cover a normal progress of 1.0, one above the range and a NaN.
  PhotoBatchExportJob job;
  job.id = "j";
  job.status = PhotoBatchExportStatus::completed_with_errors;
  job.destination_name = "Out";
  job.format = "jpeg";
  job.items = {{"a", "a.jpg", PhotoBatchExportItemStatus::completed, 1.0, "a-edited.jpg", std::nullopt},
               {"b", "b.jpg", PhotoBatchExportItemStatus::failed, 7.0, std::nullopt, "disk full"},
               {"c", "c.jpg", PhotoBatchExportItemStatus::cancelled, std::nan(""), std::nullopt, std::nullopt}};
  job.created_at = job.updated_at = "2024-05-01T08:30:00Z";
  // This has to follow the filling of the items and precede the writing, as it sets the totals and
  // the overall progress. The result of 2/3 shows that 7.0 adds no more than a full item, which
  // would otherwise give at least 8/3, and that the NaN does not spread into the sum.
  job.recount();
  // Items keep their own progress as given, so 7.0 appears unchanged and NaN becomes null. Only
  // the overall figure is bounded. An item's empty `outputFileName` or `error` drops its key.
  EXPECT_EQ(json::write_json(job),
            R"({"id":"j","status":"completed-with-errors","destinationName":"Out","format":"jpeg","total":3,)"
            R"("completed":1,"failed":1,"cancelled":1,"overallProgress":0.6666666666666666,"items":[)"
            R"({"photoId":"a","fileName":"a.jpg","status":"completed","progress":1.0,"outputFileName":"a-edited.jpg"},)"
            R"({"photoId":"b","fileName":"b.jpg","status":"failed","progress":7.0,"error":"disk full"},)"
            R"({"photoId":"c","fileName":"c.jpg","status":"cancelled","progress":null}],)"
            R"("createdAt":"2024-05-01T08:30:00Z","updatedAt":"2024-05-01T08:30:00Z"})");
  EXPECT_EQ(batch_export_status_text(PhotoBatchExportStatus::completed_with_errors), "completed-with-errors");
  EXPECT_TRUE(batch_export_is_active(PhotoBatchExportStatus::running));
  EXPECT_FALSE(batch_export_is_active(PhotoBatchExportStatus::cancelled));
  // With no items the average would be 0 / 0, so an empty job must report 0.0 instead of NaN.
  PhotoBatchExportJob empty;
  empty.recount();
  EXPECT_EQ(empty.overall_progress, 0.0);
  EXPECT_EQ(json::write_json(SlideshowMusicChoice{"m", "song.mp3", "audio/mpeg", 1234}),
            R"({"id":"m","fileName":"song.mp3","contentType":"audio/mpeg","sizeBytes":1234})");
}

TEST(StorageAuditInputs, ReaderMessages) {
  // Even a request with one field has an array form, and its length is checked in both directions.
  // An unknown key in the object form is ignored.
  const testing::MessageCase scans[] = {
      {R"({"generation":"g","extra":1})", ""},
      {R"(["g"])", ""},
      {"[]", "invalid length 0, expected struct AbandonedDataScanRequest with 1 element"},
      {R"(["g","h"])", "invalid length 2, expected fewer elements in array"},
      {"{}", "missing field `generation`"},
  };
  for (const auto& c : scans) EXPECT_EQ(command_error<AbandonedDataScanRequest>(c.text), c.message) << c.text;
  // An empty candidate list is accepted, but the key itself must be there, and a single string is
  // not taken as a list of one.
  const testing::MessageCase cleanups[] = {
      {R"({"auditId":"a","candidateIds":[]})", ""},
      {R"({"auditId":"a"})", "missing field `candidateIds`"},
      {R"({"candidateIds":[]})", "missing field `auditId`"},
      {R"({"auditId":"a","candidateIds":"a"})", "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cleanups) EXPECT_EQ(command_error<AbandonedDataCleanupInput>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace lumivora::models::transfer_settings_cases
