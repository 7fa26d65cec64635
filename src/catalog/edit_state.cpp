/*
 * Reads saved edits and manages the rows and files of edit assets. An asset's file must be in the
 * edit-assets folder before its row is inserted. While uncommitted, the row belongs to a session,
 * and listing or resolving it for an edit works only for that session, until a commit claims it or
 * a discard removes it. Path lookups go from id to row to a checked file inside the folder.
 * Discards carry the keys out of their transaction and delete the files after it.
 */
#include "catalog/edit_state.h"

#include <algorithm>
#include <set>

#include "catalog/derivatives.h"
#include "catalog/stored_numbers.h"
#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"
#include "catalog/photo_record.h"
#include "json/json.h"
#include "platform/uuid_text.h"

namespace lumivora::catalog {

namespace {

// The order matters in three places: read_edit_asset_row reads by position, and the insert binds
// its values in this sequence. A column added here needs a matching change in both, including one
// more placeholder.
constexpr const char* kAssetColumns =
    "id, photo_id, source_fingerprint, session_id, kind, file_name, relative_key, sha256, content_type, width, "
    "height, size_bytes, committed, created_at_ms";

// Positions follow the SELECT in load_active_photo_edit. A column that cannot be read fails the
// whole row, while recipe text that does not parse falls back to its default, so one damaged part
// does not hide the rest of the edit.
Result<PhotoEditRecord> read_edit_row(const Row& r) {
  PhotoEditRecord e;
  e.photo_id = LUMIVORA_TRY(r.text(0));
  e.source_fingerprint = LUMIVORA_TRY(r.text(1));
  e.recipe_version = clamp_u32(LUMIVORA_TRY(r.i64(2)));
  e.engine_version = LUMIVORA_TRY(r.text(3));
  e.auto_baseline_json = LUMIVORA_TRY(r.text(4));
  e.adjustments = read_stored_adjustments(LUMIVORA_TRY(r.text(5))).value_or(EditAdjustments{});
  e.section_intensities = read_stored_section_intensities(LUMIVORA_TRY(r.text(6))).value_or(SectionIntensities{});
  e.composition_version = clamp_u32(LUMIVORA_TRY(r.i64(7)));
  e.markups = json::read_json_text<models::PhotoMarkupDocument>(LUMIVORA_TRY(r.text(8)))
                  .value_or(models::PhotoMarkupDocument{});
  e.spatial_operations = json::read_json_text<std::vector<models::PhotoSpatialOperation>>(LUMIVORA_TRY(r.text(9)))
                             .value_or(std::vector<models::PhotoSpatialOperation>{});
  e.auto_applied = LUMIVORA_TRY(r.flag(10));
  e.revision = non_negative(LUMIVORA_TRY(r.i64(11)));
  e.updated_at = format_timestamp_ms(LUMIVORA_TRY(r.i64(12)));
  return e;
}

// The containment check comes before the file test, so a relative key that leads out of the folder
// is refused even if a file exists there. The caller's message is used only when the path is not a
// regular file; a containment failure passes on its own error.
Result<std::string> asset_file(const Catalog& catalog, const PhotoEditAsset& asset, const char* not_a_file) {
  auto checked = LUMIVORA_TRY(
      ensure_path_inside_folder(catalog.edit_assets_dir, join_path(catalog.edit_assets_dir, asset.relative_key)));
  if (!is_regular_file(checked)) return fail(not_a_file);
  return checked;
}

}  // namespace

// Drops the parse error and leaves the choice of fallback to the caller; read_edit_row uses the
// defaults.
std::optional<EditAdjustments> read_stored_adjustments(const std::string& text) {
  auto read = json::read_json_text<EditAdjustments>(text);
  if (!read) return std::nullopt;
  return *read;
}

std::optional<SectionIntensities> read_stored_section_intensities(const std::string& text) {
  auto read = json::read_json_text<SectionIntensities>(text);
  if (!read) return std::nullopt;
  return *read;
}

// Expects the columns in kAssetColumns order. The url is not stored but built from the id on each
// read, so id X gives the protocol address of edit-asset/X.
Result<PhotoEditAsset> read_edit_asset_row(const Row& r) {
  PhotoEditAsset a;
  a.id = LUMIVORA_TRY(r.text(0));
  a.photo_id = LUMIVORA_TRY(r.text(1));
  a.source_fingerprint = LUMIVORA_TRY(r.text(2));
  a.session_id = LUMIVORA_TRY(r.opt_text(3));
  a.kind = LUMIVORA_TRY(r.text(4));
  a.file_name = LUMIVORA_TRY(r.text(5));
  a.relative_key = LUMIVORA_TRY(r.text(6));
  a.checksum = LUMIVORA_TRY(r.text(7));
  a.content_type = LUMIVORA_TRY(r.text(8));
  a.width = clamp_u32(LUMIVORA_TRY(r.i64(9)));
  a.height = clamp_u32(LUMIVORA_TRY(r.i64(10)));
  a.file_size_bytes = non_negative(LUMIVORA_TRY(r.i64(11)));
  a.committed = LUMIVORA_TRY(r.flag(12));
  a.created_at = format_timestamp_ms(LUMIVORA_TRY(r.i64(13)));
  a.url = photo_protocol_url("edit-asset/" + a.id);
  return a;
}

Result<std::optional<PhotoEditRecord>> load_active_photo_edit(const Catalog& catalog, const std::string& photo_id) {
  // Every picture served asks this: on a reader, never queued behind the writer.
  return catalog.with_reader([&](const Connection& conn) {
    // The join compares the edit with the photo's present fingerprint, so an edit stops loading
    // once the photo's content changes, though its row remains. That case, a reset edit and an
    // unknown photo all give nullopt, not an error.
    return conn.query_optional<PhotoEditRecord>(
        "SELECT e.photo_id, e.source_fingerprint, e.recipe_version, e.engine_version, e.auto_baseline_json, "
        "e.adjustments_json, e.section_intensities_json, e.composition_version, e.markups_json, "
        "e.spatial_operations_json, e.auto_applied, e.revision, e.updated_at_ms FROM photo_edits e "
        "JOIN photos p ON p.id = e.photo_id WHERE e.photo_id = ?1 AND e.source_fingerprint = p.fingerprint AND "
        "e.active = 1",
        {photo_id}, read_edit_row);
  });
}

// Counts inactive rows as well, unlike load_active_photo_edit: after a reset there is no edit to
// load, but the next commit must still expect the number returned here. Without a row for this
// fingerprint the answer is 0, the same rule check_photo_and_revision applies.
Result<std::uint64_t> get_photo_edit_revision(const Catalog& catalog, const std::string& photo_id,
                                              const std::string& fingerprint) {
  auto revision = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) {
    return conn.query_optional<std::int64_t>(
        "SELECT revision FROM photo_edits WHERE photo_id = ?1 AND source_fingerprint = ?2", {photo_id, fingerprint},
        [](const Row& r) { return r.i64(0); });
  }));
  return revision ? non_negative(*revision) : 0;
}

Result<std::vector<PhotoEditAsset>> list_photo_edit_assets(const Catalog& catalog, const std::string& photo_id,
                                                           const std::string& fingerprint,
                                                           const std::optional<std::string>& session_id) {
  return catalog.with_connection([&](const Connection& conn) {
    // An absent session id is bound as null, and an SQL comparison with null is never true, so
    // only committed assets are then listed. The id breaks ties between equal creation times and
    // keeps the order stable.
    return conn.query_rows<PhotoEditAsset>(
        std::string("SELECT ") + kAssetColumns +
            " FROM photo_edit_assets WHERE photo_id = ?1 AND source_fingerprint = ?2 AND (committed = 1 OR "
            "session_id = ?3) ORDER BY created_at_ms ASC, id ASC",
        {photo_id, fingerprint, text_or_null(session_id)}, read_edit_asset_row);
  });
}

// Looks up by id alone, without regard to photo, fingerprint or session. Use
// resolve_edit_asset_for_edit where those must match.
Result<PhotoEditAsset> get_photo_edit_asset(const Catalog& catalog, const std::string& asset_id) {
  auto asset = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) {
    return conn.query_optional<PhotoEditAsset>(
        std::string("SELECT ") + kAssetColumns + " FROM photo_edit_assets WHERE id = ?1", {asset_id},
        read_edit_asset_row);
  }));
  if (!asset) return fail("The edit asset is unavailable");
  return std::move(*asset);
}

Result<std::string> resolve_edit_asset_file(const Catalog& catalog, const std::string& asset_id) {
  auto asset = LUMIVORA_TRY(get_photo_edit_asset(catalog, asset_id));
  return asset_file(catalog, asset, "The edit asset file is unavailable");
}

Result<std::string> resolve_edit_asset_for_edit(const Catalog& catalog, const std::string& asset_id,
                                                const std::string& photo_id, const std::string& fingerprint,
                                                const std::optional<std::string>& session_id) {
  auto asset = LUMIVORA_TRY(get_photo_edit_asset(catalog, asset_id));
  // The same visibility rule as in commit_photo_edit; the two must agree, or an asset could be
  // used while editing and then refused on save. The fingerprint must match as well, so even the
  // owning session cannot use an asset staged for earlier photo content.
  bool visible = asset.committed || (session_id && asset.session_id && *asset.session_id == *session_id);
  if (asset.photo_id != photo_id || asset.source_fingerprint != fingerprint || !visible)
    return fail("The edit asset is not available to this photo edit");
  return asset_file(catalog, asset, "The edit asset file is unavailable");
}

// The file is checked first, so a missing file leaves no row behind. The photo must then be
// available with the fingerprint the asset was made for. The creation time is taken at the insert,
// and the caller's created_at and url are ignored.
Status insert_photo_edit_asset(const Catalog& catalog, const PhotoEditAsset& a) {
  LUMIVORA_TRY(asset_file(catalog, a, "The staged edit asset file is unavailable"));
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto fingerprint =
        LUMIVORA_TRY(conn.query_optional<std::string>("SELECT fingerprint FROM photos WHERE id = ?1 AND available = 1",
                                                      {a.photo_id}, [](const Row& r) { return r.text(0); }));
    if (!fingerprint || *fingerprint != a.source_fingerprint)
      return fail("The source panorama changed before the edit asset was saved");
    LUMIVORA_TRY(conn.execute(std::string("INSERT INTO photo_edit_assets (") + kAssetColumns +
                                  ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                              {a.id, a.photo_id, a.source_fingerprint, text_or_null(a.session_id), a.kind, a.file_name,
                               a.relative_key, a.checksum, a.content_type, std::int64_t{a.width},
                               std::int64_t{a.height}, capped_i64(a.file_size_bytes), flag(a.committed), now_ms()}));
    return {};
  });
}

// Committed assets survive, because a commit sets their flag and clears their session id. A
// session with nothing staged succeeds without removing anything.
Status discard_session_edit_assets(const Catalog& catalog, const std::string& session_id) {
  auto keys = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Result<std::vector<std::string>> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // Read and delete share one condition inside one transaction, so the returned keys belong to
    // the rows deleted.
    auto keys = LUMIVORA_TRY(
        conn.texts("SELECT relative_key FROM photo_edit_assets WHERE session_id = ?1 AND committed = 0", {session_id}));
    LUMIVORA_TRY(conn.execute("DELETE FROM photo_edit_assets WHERE session_id = ?1 AND committed = 0", {session_id}));
    LUMIVORA_TRY(tx.commit());
    return keys;
  }));
  delete_edit_asset_files(catalog, std::move(keys));
  return {};
}

// Returns the ids really removed, in sorted order. An id that is unknown, already committed or
// staged by another session is skipped without an error. Given A, A and B, with B committed, the
// result is A alone.
Result<std::vector<std::string>> discard_staged_edit_assets(const Catalog& catalog, const std::string& session_id,
                                                            const std::vector<std::string>& asset_ids) {
  if (!platform::is_uuid(session_id)) return fail("Edit session ID must be a UUID");
  if (asset_ids.empty()) return std::vector<std::string>();
  // The limit applies to the list as given, repeats included, so 129 copies of one id are refused.
  if (asset_ids.size() > 128) return fail("Too many staged edit assets were selected for cleanup");
  // One malformed id refuses the whole request before any row is touched.
  for (const auto& id : asset_ids)
    if (!platform::is_uuid(id)) return fail("Edit asset ID must be a UUID");
  std::set<std::string> distinct(asset_ids.begin(), asset_ids.end());
  std::vector<std::string> removed, keys;
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    for (const auto& id : distinct) {
      const Params p{id, session_id};
      auto key = LUMIVORA_TRY(conn.query_optional<std::string>(
          "SELECT relative_key FROM photo_edit_assets WHERE id = ?1 AND session_id = ?2 AND committed = 0", p,
          [](const Row& r) { return r.text(0); }));
      if (!key) continue;
      LUMIVORA_TRY(
          conn.execute("DELETE FROM photo_edit_assets WHERE id = ?1 AND session_id = ?2 AND committed = 0", p));
      removed.push_back(id);
      keys.push_back(std::move(*key));
    }
    return tx.commit();
  }));
  // Reached only after a successful commit, so a failed transaction leaves the files its rows
  // still name.
  delete_edit_asset_files(catalog, std::move(keys));
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace lumivora::catalog
