/*
 * Pins the exact JSON text that the storage records are written as, byte for byte, so key order
 * and the treatment of absent values are part of the contract. Usage figures, audit candidates and
 * the scan and clean-up results are built by hand and compared with literals, with no catalog or
 * disk involved. Optional values vanish together with their key, while empty lists are still
 * written as [].
 */
#include "library/storage_records.h"

#include <gtest/gtest.h>

namespace lumivora::library::storage_records_cases {
namespace {

// The limit is 2 to the power 31, one more than a signed 32-bit integer holds, so a narrowing
// writer would show up here.
StorageUsage usage() { return {1000, 200, 2147483648ULL, 7, 4096, 3, std::nullopt}; }

TEST(StorageUsageJson, LastAuditTimeOnlyWhenKnown) {
  EXPECT_EQ(storage_usage_to_json(usage()),
            R"({"totalBytes":1000,"cacheBytes":200,"cacheLimitBytes":2147483648,"cacheFileCount":7,)"
            R"("catalogBytes":4096,"savedEditCount":3})");
  StorageUsage audited = usage();
  audited.last_audit_at = "2026-12-15T03:00:00Z";
  // The optional time comes last, so the figures before it read the same with or without it.
  EXPECT_TRUE(storage_usage_to_json(audited).ends_with(R"("savedEditCount":3,"lastAuditAt":"2026-12-15T03:00:00Z"})"));
}

TEST(AbandonedDataJson, CandidatesLeaveAbsentKeysOut) {
  struct Case {
    AbandonedDataCandidate candidate;
    const char* json;
  };
  // In the second case hasSavedEdit is false and still written: a key is left out for an absent
  // value, not for a false one.
  const Case cases[] = {
      {{"c1", AbandonedDataKind::unreferenced_cache, {}, {}, "thumb-1.jpg", {}, 12, {}},
       R"({"id":"c1","kind":"unreferenced-cache","relativePath":"thumb-1.jpg","bytes":12})"},
      {{"c2", AbandonedDataKind::missing_photo, "r1", "Trips", "a/b.jpg", "2026-01-02T03:04:05Z", 99, false},
       R"({"id":"c2","kind":"missing-photo","rootId":"r1","rootName":"Trips","relativePath":"a/b.jpg",)"
       R"("missingSinceAt":"2026-01-02T03:04:05Z","bytes":99,"hasSavedEdit":false})"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_abandoned_data_candidate(out, c.candidate);
    EXPECT_EQ(out, c.json);
  }
}

TEST(AbandonedDataJson, ScanAndCleanupResults) {
  AbandonedDataScanResult empty{"a1", "g1", "2026-12-15T03:00:00Z", {}, {}, 0};
  EXPECT_EQ(abandoned_scan_result_to_json(empty),
            R"({"auditId":"a1","generation":"g1","scannedAt":"2026-12-15T03:00:00Z","candidates":[],)"
            R"("offlineRoots":[],"reclaimableBytes":0})");
  AbandonedDataScanResult full = empty;
  full.candidates.push_back({"c1", AbandonedDataKind::unreferenced_cache, {}, {}, "x", {}, 1, {}});
  // A second candidate makes the separator between list entries visible.
  full.candidates.push_back({"c2", AbandonedDataKind::unreferenced_cache, {}, {}, "y", {}, 2, {}});
  full.offline_roots.push_back({"r9", "Disk", "/media/disk"});
  full.reclaimable_bytes = 3;
  EXPECT_EQ(abandoned_scan_result_to_json(full),
            R"({"auditId":"a1","generation":"g1","scannedAt":"2026-12-15T03:00:00Z","candidates":[)"
            R"({"id":"c1","kind":"unreferenced-cache","relativePath":"x","bytes":1},)"
            R"({"id":"c2","kind":"unreferenced-cache","relativePath":"y","bytes":2}],)"
            R"("offlineRoots":[{"rootId":"r9","name":"Disk","path":"/media/disk"}],"reclaimableBytes":3})");

  // The nested usage object must match what the usage writer gives on its own.
  AbandonedDataCleanupResult cleanup{{"c1"}, {}, 1, usage()};
  EXPECT_EQ(abandoned_cleanup_result_to_json(cleanup),
            R"({"removedCandidateIds":["c1"],"skippedCandidateIds":[],"bytesFreed":1,"usage":)" +
                storage_usage_to_json(usage()) + "}");
}

}  // namespace
}  // namespace lumivora::library::storage_records_cases
