/*
 * Turns the storage records into JSON text. The write_ functions start a Writer on the caller's
 * string, and the helpers before them write through a Writer already in use, so one helper serves
 * a record that stands alone and the same record nested in a larger result. The _to_json functions
 * run a write_ function on an empty string and return it.
 */
#include "library/storage_records.h"

#include "json/writer.h"

namespace lumivora::library {
namespace {

// An absent value leaves out its key too, so a reader finds no member rather than a null. The
// check has to precede w.key, or a key would be left without a value.
void optional_text(json::Writer& w, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  w.key(key);
  w.string(*value);
}

void text_list(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& text : texts) w.string(text);
  w.end_array();
}

void storage_usage(json::Writer& w, const StorageUsage& u) {
  w.begin_object();
  w.key("totalBytes"), w.uint(u.total_bytes);
  w.key("cacheBytes"), w.uint(u.cache_bytes);
  w.key("cacheLimitBytes"), w.uint(u.cache_limit_bytes);
  w.key("cacheFileCount"), w.uint(u.cache_file_count);
  w.key("catalogBytes"), w.uint(u.catalog_bytes);
  w.key("savedEditCount"), w.uint(u.saved_edit_count);
  optional_text(w, "lastAuditAt", u.last_audit_at);
  w.end_object();
}

void candidate(json::Writer& w, const AbandonedDataCandidate& c) {
  w.begin_object();
  w.key("id"), w.string(c.id);
  w.key("kind"), w.string(abandoned_data_kind_text(c.kind));
  optional_text(w, "rootId", c.root_id);
  optional_text(w, "rootName", c.root_name);
  w.key("relativePath"), w.string(c.relative_path);
  optional_text(w, "missingSinceAt", c.missing_since_at);
  w.key("bytes"), w.uint(c.bytes);
  // The comma joins key and value into one statement, so the if guards both. A value of false is
  // still written; only an absent one, as for cache files, drops the member.
  if (c.has_saved_edit) w.key("hasSavedEdit"), w.boolean(*c.has_saved_edit);
  w.end_object();
}

void offline_root(json::Writer& w, const OfflineRoot& r) {
  w.begin_object();
  w.key("rootId"), w.string(r.root_id);
  w.key("name"), w.string(r.name);
  w.key("path"), w.string(r.path);
  w.end_object();
}

// write takes the output string first and the record second, the order the write_ functions share.
template <class Record, class Write>
std::string as_text(const Record& record, Write write) {
  std::string out;
  write(out, record);
  return out;
}

}  // namespace

const char* abandoned_data_kind_text(AbandonedDataKind kind) {
  // Whatever is not missing_photo gets the cache text, so a further kind would need its own branch
  // here.
  return kind == AbandonedDataKind::missing_photo ? "missing-photo" : "unreferenced-cache";
}

void write_storage_usage(std::string& out, const StorageUsage& usage) {
  json::Writer w(out);
  storage_usage(w, usage);
}

void write_abandoned_data_candidate(std::string& out, const AbandonedDataCandidate& c) {
  json::Writer w(out);
  candidate(w, c);
}

void write_offline_root(std::string& out, const OfflineRoot& root) {
  json::Writer w(out);
  offline_root(w, root);
}

void write_abandoned_scan_result(std::string& out, const AbandonedDataScanResult& r) {
  json::Writer w(out);
  w.begin_object();
  w.key("auditId"), w.string(r.audit_id);
  w.key("generation"), w.string(r.generation);
  w.key("scannedAt"), w.string(r.scanned_at);
  w.key("candidates"), w.begin_array();
  // Written through the same Writer, inside the open array and in the order given, which for an
  // audit's result is already sorted.
  for (const AbandonedDataCandidate& c : r.candidates) candidate(w, c);
  w.end_array();
  w.key("offlineRoots"), w.begin_array();
  for (const OfflineRoot& root : r.offline_roots) offline_root(w, root);
  w.end_array();
  w.key("reclaimableBytes"), w.uint(r.reclaimable_bytes);
  w.end_object();
}

void write_abandoned_cleanup_result(std::string& out, const AbandonedDataCleanupResult& r) {
  json::Writer w(out);
  w.begin_object();
  w.key("removedCandidateIds"), text_list(w, r.removed_candidate_ids);
  w.key("skippedCandidateIds"), text_list(w, r.skipped_candidate_ids);
  w.key("bytesFreed"), w.uint(r.bytes_freed);
  w.key("usage"), storage_usage(w, r.usage);
  w.end_object();
}

std::string storage_usage_to_json(const StorageUsage& usage) { return as_text(usage, write_storage_usage); }
std::string abandoned_scan_result_to_json(const AbandonedDataScanResult& result) {
  return as_text(result, write_abandoned_scan_result);
}
std::string abandoned_cleanup_result_to_json(const AbandonedDataCleanupResult& result) {
  return as_text(result, write_abandoned_cleanup_result);
}

}  // namespace lumivora::library
