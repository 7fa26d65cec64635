#pragma once
// What a library scan records per file and per pass.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/stored_words.h"
#include "catalog/photo_record.h"

namespace lumivora::catalog {

// One scanned file, as the import read it.
struct ScannedPhoto {
  std::string id;  // used only when no row of the file exists yet
  std::string root_id;
  std::string relative_path;
  std::uint64_t device_id = 0;
  std::uint64_t inode = 0;
  std::string fingerprint;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size_bytes = 0;
  std::int64_t modified_at_ms = 0;
  std::optional<std::int64_t> captured_at_ms;
  PhotoMetadata metadata;
  PhotoKind auto_kind = PhotoKind::standard;
  ClassificationSource auto_source = ClassificationSource::heuristic;
  ProjectionInfo projection;
  std::optional<std::string> thumbnail_key;
  std::optional<std::string> display_key;
  std::string scan_token;
};

struct UnchangedPhoto {
  std::string id;
  std::optional<std::string> thumbnail_key;
  bool needs_metadata = false;
};

// What a pass needs to know of a row to recognise its file unchanged from the
// listing alone. Its texts lie in the KnownPhotos that holds it.
struct KnownPhoto {
  std::string_view id;
  std::string_view relative_path;
  std::string_view fingerprint;
  std::optional<std::string_view> thumbnail_key;
  bool needs_metadata = false;
  bool present = false;  // available and not marked missing: seeing it again changes nothing
};

// The root's rows with their texts in one buffer: each of a large library's
// hundreds of thousands of short texts would otherwise be an allocation to
// make on one thread and to free on another.
class KnownPhotos {
 public:
  std::size_t size() const { return rows_.size(); }
  const KnownPhoto& operator[](std::size_t i) const { return rows_[i]; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  friend Result<KnownPhotos> load_known_photos(const Catalog& catalog, const std::string& root_id);
  // Blocks that never move once made, so each view holds from the start;
  // each small enough to come from the heap, not a mapping of its own.
  std::string_view keep(std::string_view text);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // the first free byte of the last block
  std::size_t room_ = 0;  // and how many follow it
  std::vector<KnownPhoto> rows_;
};

// The root's rows, read once per pass.
Result<KnownPhotos> load_known_photos(const Catalog& catalog, const std::string& root_id);
// Marks rows seen by this pass, present and not missing, in one transaction.
Status touch_seen_photos(const Catalog& catalog, const std::vector<std::string>& photo_ids,
                         const std::string& scan_token);

// The facts of one file a pass saw, as the fast path matches them.
struct SeenFile {
  std::string relative_path;
  std::uint64_t device_id = 0;
  std::uint64_t inode = 0;
  std::string fingerprint;
};

Result<std::optional<UnchangedPhoto>> touch_unchanged_photo(const Catalog& catalog, const std::string& root_id,
                                                            const std::string& relative_path, std::uint64_t device_id,
                                                            std::uint64_t inode, const std::string& fingerprint,
                                                            const std::string& scan_token);
// touch_unchanged_photo for several files in order, in one transaction; a
// failure changes nothing.
Result<std::vector<std::optional<UnchangedPhoto>>> touch_unchanged_photos(const Catalog& catalog,
                                                                          const std::string& root_id,
                                                                          const std::vector<SeenFile>& files,
                                                                          const std::string& scan_token);
Result<std::string> upsert_scanned_photo(const Catalog& catalog, const ScannedPhoto& photo);
Status mark_photo_seen(const Catalog& catalog, const std::string& root_id, const std::string& relative_path,
                       const std::string& scan_token);
Status set_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id, const std::string& key);
Status clear_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id);
// Ends a pass: rows the pass did not see are marked missing, except those
// at or under `unlisted` (relative paths of entries the pass could not read:
// "" stands for the whole root), which stay as they were. With `judged`,
// only the rows it names can be unseen: a pass that leaves the rows it
// found unchanged as they were names the rest of those it read at its start.
// Rows moved aside during the pass get their own name back where it is free.
// Only a pass that listed everything counts as the root's last scan.
Status finish_root_scan(const Catalog& catalog, const std::string& root_id, const std::string& scan_token,
                        const std::vector<std::string>& unlisted = {},
                        const std::vector<std::string>* judged = nullptr);

// The path a row is moved to while another file takes its name during a pass.
std::string displaced_relative_path(const std::string& photo_id, const std::string& relative_path);
bool is_displaced_relative_path(std::string_view relative_path);
// The row's own relative path: a moved-aside row's original name.
std::string shown_relative_path(const std::string& relative_path);
std::string_view shown_part_of_relative_path(std::string_view relative_path);  // a view into the argument

}  // namespace lumivora::catalog
