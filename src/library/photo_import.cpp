/*
 * Brings one photo or video file into the catalog: it recognises the format, stamps the file,
 * reads size, projection and capture facts, writes the row and provides a thumbnail. import_photo
 * checks its arguments and imports a single file, while a scan can call import_photo_file with
 * from_scan set to take a short way for files already known and unchanged. The *_facts functions
 * only gather data; the catalog is changed after they succeed. Thumbnails are cached under a key
 * made from the photo id and the fingerprint.
 */
#include "library/photo_import.h"

#include <sys/stat.h>

#include <optional>

#include "catalog/catalog.h"
#include "catalog/stored_words.h"
#include "catalog/catalog_paths.h"
#include "catalog/scan_bookkeeping.h"
#include "catalog/standalone_sources.h"
#include "insta360_photo/insp_photo.h"
#include "json/json.h"
#include "library/capture_metadata.h"
#include "library/derivative_cache.h"
#include "library/derivative_render.h"
#include "library/panorama_classification.h"
#include "library/photo_fingerprint.h"
#include "library_video/video_facts.h"
#include "library_video/video_files.h"
#include "library_video/video_preview.h"
#include "models/failure.h"
#include "photo_engine/engine.h"
#include "platform/try.h"

namespace lumivora::library {

using models::fail;

namespace {

using Answer = Outcome<std::string>;

// The format is stored in the row and also selects the reader in photo_facts, so its spelling must
// match the names compared there.
struct FileKind {
  std::string format;
  bool is_video = false;
};

std::string cache_target(const catalog::Catalog& catalog, const std::string& key) {
  return catalog.cache_dir + "/" + key;
}

// What the row says of the picture, beyond the stamp.
struct PictureFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PanoramaClassification classification;
  // Stays empty for videos, and for photos outside the formats whose Exif is read.
  std::optional<std::int64_t> captured_at_ms;
  models::PhotoMetadata metadata;
};

// Stores the device, inode and fingerprint with the path, the same values that import_photo_file
// hands to touch_unchanged_photo to recognise the file on a later scan.
catalog::ScannedPhoto scanned_row(const std::string& id, const std::string& root_id, const std::string& relative_path,
                                  const PhotoFileStamp& stamp, const std::string& fingerprint,
                                  const std::string& format, const PictureFacts& facts, const std::string& scan_token) {
  catalog::ScannedPhoto row;
  row.id = id;
  row.root_id = root_id;
  row.relative_path = relative_path;
  row.device_id = stamp.device_id;
  row.inode = stamp.inode;
  row.fingerprint = fingerprint;
  row.format = format;
  row.width = facts.width;
  row.height = facts.height;
  row.size_bytes = stamp.size_bytes;
  row.modified_at_ms = stamp.modified_at_ms;
  row.captured_at_ms = facts.captured_at_ms;
  row.metadata = facts.metadata;
  row.auto_kind = facts.classification.kind;
  row.auto_source = facts.classification.source;
  row.projection = facts.classification.projection;
  row.scan_token = scan_token;
  return row;
}

// A header can claim any size; a file over the budget is refused before any
// pixel is decoded, which keeps the decoders' memory bounded.
Outcome<void> check_pixel_budget(std::uint64_t width, std::uint64_t height) {
  // A picture exactly at the limit is still accepted.
  if (width * height <= kMaxPhotoPixels) return {};
  return fail("The photo is too large to read: " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is more than " + std::to_string(kMaxPhotoPixels / 1'000'000) + " megapixels");
}

Outcome<PictureFacts> video_facts(const std::string& path) {
  auto inspected = LUMIVORA_TRY(library_video::inspect_library_video(path));
  PictureFacts facts;
  facts.width = inspected.width;
  facts.height = inspected.height;
  if (inspected.is_360) {
    // The empty text holds no GPano keys, so the size alone decides the projection: 5760 x 2880
    // has ratio 2.0 and becomes a sphere. The heuristic also sets the source, which is why the
    // next line corrects it afterwards when the 360 flag came from metadata.
    facts.classification = parse_gpano_xmp(facts.width, facts.height, "");
    if (inspected.from_metadata) facts.classification.source = models::ClassificationSource::metadata;
  } else {
    facts.classification =
        PanoramaClassification{flat_projection(), models::PhotoKind::standard, models::ClassificationSource::heuristic};
  }
  facts.metadata.duration_seconds = inspected.duration_seconds;
  facts.metadata.camera_model = inspected.camera;
  return facts;
}

// The capture facts of the camera's trailer; "Photo" alone when unreadable.
void complete_insp_metadata(const std::string& path, models::PhotoMetadata& metadata) {
  auto facts = insta360_photo::read_insp_capture_facts(path);
  metadata.capture_mode = facts ? facts->capture_mode : "Photo";
  if (!facts) return;
  metadata.hdr = facts->hdr;
  metadata.bracket_shot = facts->bracket_shot;
  metadata.bracket_shots = facts->bracket_shots;
  metadata.bracket_group = facts->bracket_group;
}

// An INSP photo is recorded as the panorama it stitches into.
Outcome<PictureFacts> insp_facts(const std::string& path) {
  auto size = LUMIVORA_TRY(insta360_photo::insta360_stitched_size(path));
  PictureFacts facts;
  facts.width = size.width;
  facts.height = size.height;
  facts.classification = parse_gpano_xmp(facts.width, facts.height, "");
  facts.captured_at_ms = read_capture_time(path);
  facts.metadata = read_exif_capture_metadata(path);
  // Must follow the Exif read, which assigns the whole metadata struct and would wipe out the
  // trailer's values.
  complete_insp_metadata(path, facts.metadata);
  return facts;
}

Outcome<PictureFacts> photo_facts(const std::string& path, const std::string& format) {
  // Leaves before the ordinary dimension read, because the recorded size is that of the stitched
  // panorama, not of the stored picture.
  if (format == "insp") return insp_facts(path);
  auto size = LUMIVORA_TRY(photo_engine::photo_engine_read_dimensions(path));
  LUMIVORA_TRY(check_pixel_budget(size.width, size.height));
  PictureFacts facts;
  facts.width = size.width;
  facts.height = size.height;
  facts.classification = read_panorama_metadata(path, facts.width, facts.height);
  // A phone's HEIC photo keeps its capture time in Exif as a JPEG does.
  if (format == "jpeg" || format == "heic" || format == "heif") {
    facts.captured_at_ms = read_capture_time(path);
    facts.metadata = read_exif_capture_metadata(path);
  }
  return facts;
}

// A video poster is optional: its failure leaves the row without thumbnail.
Outcome<void> ensure_video_thumbnail(const catalog::Catalog& catalog, const std::string& id, const std::string& path,
                                     const std::string& key, bool clear_on_failure) {
  const auto target = cache_target(catalog, key);
  // A cached file is reused, and a new poster is made only if none is there; a link in its place
  // does not count. The key is recorded only once one of the two has succeeded, so the row does
  // not point at a poster that was never made.
  if (catalog::is_regular_file_not_link(target) || library_video::video_preview_image(path, target, kThumbnailEdge))
    return catalog::set_photo_thumbnail_key(catalog, id, key);
  // Used when the row still names a thumbnail whose file is gone: with no replacement, the stale
  // key is removed.
  if (clear_on_failure) return catalog::clear_photo_thumbnail_key(catalog, id);
  return {};
}

// Unlike a video poster, a photo's thumbnail is required: a failed write is returned to the caller
// and no key is recorded.
Outcome<void> ensure_photo_thumbnail(const catalog::Catalog& catalog, const std::string& id, const std::string& path,
                                     const std::string& key) {
  const auto target = cache_target(catalog, key);
  if (!catalog::is_regular_file_not_link(target))
    if (auto written = write_thumbnail_derivative(path, target); !written) return written;
  return catalog::set_photo_thumbnail_key(catalog, id, key);
}

// An unchanged file a scan has seen before: only its thumbnail may need work.
Answer finish_unchanged(const catalog::Catalog& catalog, const catalog::UnchangedPhoto& match, const FileKind& kind,
                        const std::string& path, const std::string& fingerprint) {
  // A recorded key is not enough, since the cached file may have been deleted. In that case, or
  // without a key, the thumbnail is made again under a key from the current fingerprint.
  if (match.thumbnail_key) {
    const auto existing = cache_target(catalog, *match.thumbnail_key);
    if (catalog::is_regular_file_not_link(existing)) return match.id;
  }
  const auto key = derivative_cache_key(match.id, fingerprint, "thumbnail");
  LUMIVORA_TRY(kind.is_video ? ensure_video_thumbnail(catalog, match.id, path, key, match.thumbnail_key.has_value())
                             : ensure_photo_thumbnail(catalog, match.id, path, key));
  return match.id;
}

// Photo formats are tried first, so a name that both lookups accept is treated as a photo. An
// empty result makes the import fail before the file is touched.
std::optional<FileKind> file_kind(const std::string& path) {
  if (auto photo = photo_format_from_path(path)) return FileKind{*photo, false};
  if (auto video = library_video::video_format_from_extension(path)) return FileKind{*video, true};
  return std::nullopt;
}

}  // namespace

Answer import_photo_file(const catalog::Catalog& catalog, const std::string& root_id, const std::string& relative_path,
                         const std::string& absolute_path, const std::string& provisional_id,
                         const std::string& scan_token, bool from_scan) {
  auto kind = file_kind(absolute_path);
  if (!kind) return fail("Unsupported photo format");
  // Taken before any content is read. If the file is modified meanwhile, the row keeps the older
  // stamp, and a later scan that sees a new size or time computes a different fingerprint and
  // reads the file again.
  auto stamp = LUMIVORA_TRY(read_photo_file_stamp(absolute_path));
  const auto fingerprint = photo_fingerprint(stamp);

  // A single import skips this lookup and always reads the file in full.
  if (from_scan) {
    auto match = LUMIVORA_TRY(catalog::touch_unchanged_photo(catalog, root_id, relative_path, stamp.device_id,
                                                             stamp.inode, fingerprint, scan_token));
    // A match that still needs metadata falls through to the full read below, although the file
    // itself has not changed.
    if (match && !match->needs_metadata) return finish_unchanged(catalog, *match, *kind, absolute_path, fingerprint);
  }

  // An unreadable or oversized file ends the import here, before its row is written or updated.
  auto facts = LUMIVORA_TRY(kind->is_video ? video_facts(absolute_path) : photo_facts(absolute_path, kind->format));
  auto id = catalog::upsert_scanned_photo(catalog, scanned_row(provisional_id, root_id, relative_path, stamp,
                                                               fingerprint, kind->format, facts, scan_token));
  if (!id) return id;

  // Uses the id returned by the catalog, not the provisional one, so the key belongs to the row
  // that was actually stored.
  const auto key = derivative_cache_key(*id, fingerprint, "thumbnail");
  if (kind->is_video) {
    LUMIVORA_TRY(ensure_video_thumbnail(catalog, *id, absolute_path, key, false));
    return id;
  }
  // Photos under this root also get their absolute path registered. This comes before the
  // thumbnail, so a thumbnail error is returned with the registration call already made.
  if (root_id == catalog::kOthersRootId) {
    LUMIVORA_TRY(catalog::register_standalone_source(catalog, *id, absolute_path, std::nullopt));
  }
  LUMIVORA_TRY(ensure_photo_thumbnail(catalog, *id, absolute_path, key));
  return id;
}

// Compares whole components, so "a..b/c" passes while "a/../b" is refused. A "." is refused only
// as the first component: "./a" fails and "a/./b" passes. The check works on the text alone and
// does not look at the disk, so links are not resolved.
bool is_safe_relative_path(const std::string& relative_path) {
  if (relative_path.empty() || relative_path.front() == '/') return false;
  std::size_t start = 0;
  bool first = true;
  // The bound includes the end of the string, so a path ending in a slash gets one last empty
  // component, which is accepted.
  while (start <= relative_path.size()) {
    auto slash = relative_path.find('/', start);
    auto end = slash == std::string::npos ? relative_path.size() : slash;
    std::string_view part(relative_path.data() + start, end - start);
    if (part == ".." || (first && part == ".")) return false;
    first = false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

Answer import_photo(const catalog::Catalog& catalog, const std::string& root_id, const std::string& relative_path,
                    const std::string& absolute_path, const std::string& photo_id) {
  if (root_id.empty()) return fail("A catalog root is required to import a photo");
  if (photo_id.empty()) return fail("A provisional photo ID is required");
  if (!is_safe_relative_path(relative_path)) return fail("The imported photo path must be a safe relative path");
  // With no scan running, the token is derived from the photo id: "p1" gives "single-p1". Passing
  // false forces the full read.
  return import_photo_file(catalog, root_id, relative_path, absolute_path, photo_id, "single-" + photo_id, false);
}

}  // namespace lumivora::library
