/*
 * Looks up single photos in both directions: from an id to its record or a readable file, and from
 * a file on disk back to an id. It also stores the user's override and the display key. Lookups
 * use a reader and changes use with_connection. A photo comes either from a root, located by root
 * path and relative path, or from a single-photo source with its own stored path, and the source
 * path is preferred wherever both could apply.
 */
#include "catalog/lookups.h"

#include <cmath>

#include "catalog/derivatives.h"
#include "catalog/library_roots.h"
#include "catalog/stored_words.h"
#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"
#include "platform/file_identity.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kMissingPhoto = "The selected photo no longer exists in the catalog";

// The root folder joined with the relative path, checked to lie inside the
// root; the checked (resolved) path is what callers use, so a link swapped in
// after the check cannot redirect the read.
Result<std::string> file_inside_root(const std::string& root, const std::string& relative) {
  // A relative value that is really absolute passes through join_path unchanged and is then
  // refused here unless it lies inside the root.
  return ensure_path_inside_folder(root, join_path(root, relative));
}

}  // namespace

Result<PhotoRecord> get_photo(const Catalog& catalog, const std::string& photo_id) {
  return catalog.with_reader([&](const Connection& conn) -> Result<PhotoRecord> {
    // The column list and read_photo_row belong together, and the list names the photos table p,
    // which the condition relies on.
    auto row = LUMIVORA_TRY(conn.query_optional<PhotoRow>(
        std::string("SELECT ") + kPhotoColumnsFrom + " WHERE p.id = ?1", {photo_id}, read_photo_row));
    if (!row) return fail(kMissingPhoto);
    // Needs the whole row, so it must run before the record is moved out.
    photo_asset_urls(*row);
    return std::move(row->record);
  });
}

Result<PhotoRecord> set_photo_override(const Catalog& catalog, const PhotoOverrideInput& input) {
  // Checked for every kind, although only a partial panorama stores the value. Both ends are
  // allowed, a missing value passes, and NaN or infinity is refused.
  if (input.horizontal_fov &&
      !(std::isfinite(*input.horizontal_fov) && *input.horizontal_fov >= 30 && *input.horizontal_fov <= 359))
    return fail("Partial panorama field of view must be between 30\u00B0 and 359\u00B0");
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    // Serves two purposes: it proves that the photo exists, and it supplies the fingerprint stored
    // beside the override, which records the file state the choice was made for.
    auto fingerprint = LUMIVORA_TRY(conn.query_optional<std::string>(
        "SELECT fingerprint FROM photos WHERE id = ?1", {input.photo_id}, [](const Row& r) { return r.text(0); }));
    if (!fingerprint) return fail(kMissingPhoto);
    // Other kinds store NULL, so changing a photo from partial to another kind also clears the
    // earlier angle.
    Value hfov = input.kind == PhotoKind::partial ? real_or_null(input.horizontal_fov) : Value(Null{});
    // There is one override per photo, so a second choice replaces the first in full.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO photo_overrides (photo_id, kind, hfov, file_fingerprint, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(photo_id) DO UPDATE SET kind = excluded.kind, hfov = excluded.hfov, "
        "file_fingerprint = excluded.file_fingerprint, updated_at_ms = excluded.updated_at_ms",
        {input.photo_id, std::string(photo_kind_name(input.kind)), hfov, *fingerprint, now_ms()}));
    return {};
  }));
  // Read back only after the write has finished, so the caller receives the record as the catalog
  // now holds it.
  return get_photo(catalog, input.photo_id);
}

// This is the key that the "display" variant of resolve_photo_asset looks for first.
Status set_photo_display_key(const Catalog& catalog, const std::string& photo_id, const std::string& key) {
  return record_photo_cache_key(catalog, "display_key", photo_id, key);
}

Result<std::string> resolve_photo_file(const Catalog& catalog, const std::string& photo_id) {
  struct Located {
    std::string root, relative;
    std::optional<std::string> source;
  };
  return catalog.with_reader([&](const Connection& conn) -> Result<std::string> {
    // Both the photo and its root must be available. The left join keeps photos from folders,
    // which have no source row and so get an empty source.
    auto located = LUMIVORA_TRY(conn.query_optional<Located>(
        "SELECT r.path, p.relative_path, s.source_path FROM photos p JOIN library_roots r ON r.id = p.root_id "
        "LEFT JOIN single_photo_sources s ON s.photo_id = p.id WHERE p.id = ?1 AND p.available = 1 AND "
        "r.available = 1",
        {photo_id}, [](const Row& r) -> Result<Located> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.text(1));
          auto v2 = LUMIVORA_TRY(r.opt_text(2));
          return Located{std::move(v0), std::move(v1), std::move(v2)};
        }));
    if (!located) return fail("The selected photo is unavailable");
    // A single photo lies outside any library folder, so there is no root to check against; its
    // stored path only has to lead to a regular file.
    if (located->source) return resolve_existing_photo_path(*located->source);
    auto checked = LUMIVORA_TRY(file_inside_root(located->root, located->relative));
    if (!is_regular_file(checked)) return fail("The selected photo is unavailable");
    return checked;
  });
}

// Tries three ways, from the most to the least independent of the path: file identity,
// single-photo source, then root with relative path. A file that cannot be resolved is simply not
// found, not an error.
Result<std::optional<std::string>> find_photo_for_file(const Catalog& catalog, const std::string& path) {
  auto canonical = canonical_path(path);
  if (!canonical) return std::optional<std::string>();
  auto read_id = [](const Row& r) { return r.text(0); };
  // Device and inode recognise a file that is catalogued under another name, such as a hard link.
  // Several rows may share them, hence the limit of one. An unknown identity or no match falls
  // through to the path lookups.
  if (auto identity = platform::file_identity(*canonical); identity && identity->known) {
    auto found = LUMIVORA_TRY(catalog.with_reader([&](const Connection& conn) {
      return conn.query_optional<std::string>(
          "SELECT id FROM photos WHERE root_id IN (SELECT id FROM library_roots) AND device_id = ?1 AND inode = ?2 "
          "AND available = 1 LIMIT 1",
          {capped_i64(identity->volume_serial), capped_i64(identity->file_index)}, read_id);
    }));
    if (found) return found;
  }
  auto standalone = LUMIVORA_TRY(catalog.with_reader([&](const Connection& conn) {
    return conn.query_optional<std::string>("SELECT photo_id FROM single_photo_sources WHERE source_path = ?1",
                                            {*canonical}, read_id);
  }));
  if (standalone) return standalone;
  auto root = LUMIVORA_TRY(find_library_root_for_path(catalog, *canonical));
  if (!root) return std::optional<std::string>();
  // Cuts the root and its slash: "/pics/a/b.jpg" under "/pics" drops 6 characters and leaves
  // "a/b.jpg". The root "/" already ends in a slash, so only 1 is dropped.
  const std::string relative = canonical->substr(root->path.size() + (root->path.ends_with('/') ? 0 : 1));
  return catalog.with_reader([&](const Connection& conn) {
    return conn.query_optional<std::string>("SELECT id FROM photos WHERE root_id = ?1 AND relative_path = ?2",
                                            {root->id, relative}, read_id);
  });
}

Result<std::string> resolve_photo_asset(const Catalog& catalog, const std::string& photo_id,
                                        const std::string& variant) {
  struct Located {
    std::string root, relative;
    std::optional<std::string> thumbnail, display, source;
  };
  return catalog.with_reader([&](const Connection& conn) -> Result<std::string> {
    auto located = LUMIVORA_TRY(conn.query_optional<Located>(
        "SELECT r.path, p.relative_path, p.thumbnail_key, p.display_key, s.source_path FROM photos p "
        "JOIN library_roots r ON r.id = p.root_id LEFT JOIN single_photo_sources s ON s.photo_id = p.id "
        "WHERE p.id = ?1 AND p.available = 1 AND r.available = 1",
        {photo_id}, [](const Row& r) -> Result<Located> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.text(1));
          auto v2 = LUMIVORA_TRY(r.opt_text(2));
          auto v3 = LUMIVORA_TRY(r.opt_text(3));
          auto v4 = LUMIVORA_TRY(r.opt_text(4));
          return Located{std::move(v0), std::move(v1), std::move(v2), std::move(v3), std::move(v4)};
        }));
    if (!located) return fail("The requested photo is unavailable");
    // A thumbnail has no substitute: without a stored key the call fails and does not hand out the
    // original.
    if (variant == "thumbnail") {
      if (!located->thumbnail) return fail("The thumbnail is not ready");
      return derivative_cache_path(catalog, *located->thumbnail);
    }
    if (variant == "display") {
      // A prepared display file comes first. Without one the original is used, from the
      // single-photo source if there is one and otherwise from the root folder.
      if (located->display) return derivative_cache_path(catalog, *located->display);
      if (located->source) return resolve_existing_photo_path(*located->source);
      return file_inside_root(located->root, located->relative);
    }
    // Reached only after the photo was found, so a missing photo is reported before a wrong
    // variant.
    return fail("Unknown photo asset variant");
  });
}

}  // namespace lumivora::catalog
