/*
 * Saves an edit in one transaction, then removes the files it replaces. The recipe parts are
 * turned into text and checked before the database is touched. Inside the transaction the revision
 * check comes first; then the old derivative rows go, the assets the edit names become committed,
 * the other assets visible to the session are dropped, and the edit row is written at the next
 * revision. The keys gathered on the way are used for file removal only after the commit, so a
 * refused save deletes no files.
 */
#include "catalog/edit_commit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "catalog/edit_checks.h"
#include "catalog/timestamps.h"
#include "json/json.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kNotFinite = "Edit values must be finite numbers";

// The texts stored for an edit. The JSON writer stores a non-finite number as
// null, which the reader then refuses: the saved edit would silently fall back
// to its defaults and the assets it names would be deleted. So each text must
// read back before anything is written.
struct EditTexts {
  std::string adjustments, intensities, markups, operations;
};

// Tests only that the text parses back as T; the parsed value is not compared with the original.
template <class T>
Result<std::string> written_and_readable(const T& value) {
  std::string text = json::write_json(value);
  if (!json::read_json_text<T>(text)) return fail(kNotFinite);
  return text;
}

Result<EditTexts> edit_texts(const EditCommitInput& in) {
  // Adjustments and intensities are tested number by number here; markups and operations rely on
  // the read-back alone.
  for (double v : in.adjustments.values())
    if (!std::isfinite(v)) return fail(kNotFinite);
  if (!std::isfinite(in.section_intensities.light) || !std::isfinite(in.section_intensities.color))
    return fail(kNotFinite);
  EditTexts texts;
  texts.adjustments = LUMIVORA_TRY(written_and_readable(in.adjustments));
  texts.intensities = LUMIVORA_TRY(written_and_readable(in.section_intensities));
  texts.markups = LUMIVORA_TRY(written_and_readable(in.markups));
  texts.operations = LUMIVORA_TRY(written_and_readable(in.spatial_operations));
  return texts;
}

// Keeps the order of first appearance. An empty id means no asset is named, so the ids a, b, a and
// an empty one give a, b.
void add_asset_id(std::vector<std::string>& ids, std::set<std::string>& seen, const std::string& id) {
  if (!id.empty() && seen.insert(id).second) ids.push_back(id);
}

// The key is kept beside the id because the file is removed after its row is gone.
struct AssetRow {
  std::string id;
  std::optional<std::string> session_id;
  bool committed;
  std::string relative_key;
};

}  // namespace

std::string adjustments_json(const EditAdjustments& a) { return json::write_json(a); }

std::string section_intensities_json(const SectionIntensities& s) { return json::write_json(s); }

// This list decides what a commit keeps: an asset visible to the session but absent here is
// deleted on save. A new document field that names an asset must therefore be added here too.
std::vector<std::string> referenced_asset_ids(const models::PhotoMarkupDocument& markups,
                                              const std::vector<models::PhotoSpatialOperation>& operations) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& item : markups.items) add_asset_id(ids, seen, item.base.asset_id);
  for (const auto& op : operations) {
    add_asset_id(ids, seen, op.asset_id);
    add_asset_id(ids, seen, op.mask_asset_id);
  }
  return ids;
}

Result<PhotoEditRecord> commit_photo_edit(const Catalog& catalog, const EditCommitInput& in) {
  const auto texts = LUMIVORA_TRY(edit_texts(in));
  const auto referenced = referenced_asset_ids(in.markups, in.spatial_operations);
  // Worked out from the expected revision before the stored one is known; the check inside the
  // transaction proves the two equal before this number is written.
  const std::uint64_t revision = next_revision(in.expected_revision);

  std::vector<std::string> old_cache_keys, dropped_asset_keys;
  auto record = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Result<PhotoEditRecord> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    LUMIVORA_TRY(check_photo_and_revision(conn, in.photo_id, in.fingerprint, in.expected_revision, true));
    const std::int64_t now = now_ms();
    const Params pid{in.photo_id};
    // The keys must be read before the delete, since afterwards no row leads to the old files.
    old_cache_keys = LUMIVORA_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
    LUMIVORA_TRY(conn.execute("DELETE FROM photo_derivatives WHERE photo_id = ?1", pid));

    auto assets = LUMIVORA_TRY(conn.query_rows<AssetRow>(
        "SELECT id, session_id, committed, relative_key FROM photo_edit_assets WHERE photo_id = ?1 AND "
        "source_fingerprint = ?2",
        {in.photo_id, in.fingerprint}, [](const Row& r) -> Result<AssetRow> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.opt_text(1));
          auto v2 = LUMIVORA_TRY(r.flag(2));
          auto v3 = LUMIVORA_TRY(r.text(3));
          return AssetRow{std::move(v0), std::move(v1), std::move(v2), std::move(v3)};
        }));
    std::set<std::string> wanted(referenced.begin(), referenced.end()), visible;
    std::vector<std::string> dropped_ids;
    for (const auto& a : assets) {
      // A staged asset is visible only to the session that owns it, and without a session id only
      // committed assets are. Assets of other sessions are passed over, neither usable nor
      // deleted. With A committed, B staged here and C staged elsewhere, an edit naming only B
      // commits B, drops A and leaves C.
      bool is_visible = a.committed || (in.session_id && a.session_id && *a.session_id == *in.session_id);
      if (!is_visible) continue;
      visible.insert(a.id);
      if (!wanted.count(a.id)) {
        dropped_ids.push_back(a.id);
        dropped_asset_keys.push_back(a.relative_key);
      }
    }
    // Covers ids that do not exist, belong to another photo or fingerprint, or are staged by
    // another session. The return comes before the commit, so the save fails as a whole.
    for (const auto& id : referenced)
      if (!visible.count(id)) return fail("Edit asset " + id + " is unavailable for this session");
    // Clearing the session id and setting the flag takes the asset out of reach of the session
    // discards, which match on both.
    for (const auto& id : referenced)
      LUMIVORA_TRY(conn.execute("UPDATE photo_edit_assets SET committed = 1, session_id = NULL WHERE id = ?1", {id}));
    for (const auto& id : dropped_ids) LUMIVORA_TRY(conn.execute("DELETE FROM photo_edit_assets WHERE id = ?1", {id}));

    // A photo has one edit row. A conflict on photo_id replaces the earlier edit, even one made
    // for an older fingerprint, and active = 1 switches an edit back on after a reset.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
        "adjustments_json, section_intensities_json, composition_version, markups_json, spatial_operations_json, "
        "auto_applied, active, revision, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, "
        "?12, ?13) ON CONFLICT(photo_id) DO UPDATE SET source_fingerprint = excluded.source_fingerprint, "
        "recipe_version = excluded.recipe_version, engine_version = excluded.engine_version, auto_baseline_json = "
        "excluded.auto_baseline_json, adjustments_json = excluded.adjustments_json, section_intensities_json = "
        "excluded.section_intensities_json, composition_version = excluded.composition_version, markups_json = "
        "excluded.markups_json, spatial_operations_json = excluded.spatial_operations_json, auto_applied = "
        "excluded.auto_applied, active = 1, revision = excluded.revision, updated_at_ms = excluded.updated_at_ms",
        {in.photo_id, in.fingerprint, std::int64_t{in.recipe_version}, in.engine_version, in.auto_baseline_json,
         texts.adjustments, texts.intensities, std::int64_t{in.composition_version}, texts.markups, texts.operations,
         flag(in.auto_applied), capped_i64(revision), now}));

    // The proxy must have been rendered for the revision about to be stored, not the one being
    // replaced: with expected revision 4 it must carry 5. Its row goes in after the delete above,
    // which would otherwise remove it.
    if (const auto& proxy = in.display_proxy) {
      if (proxy->photo_id != in.photo_id || proxy->source_fingerprint != in.fingerprint ||
          proxy->edit_revision != revision || proxy->engine_version != in.engine_version ||
          proxy->variant != "display-proxy")
        return fail("The committed edit proxy identity is invalid");
      LUMIVORA_TRY(conn.execute(
          "INSERT INTO photo_derivatives (photo_id, source_fingerprint, edit_revision, engine_version, variant, "
          "cache_key, content_type, width, height, size_bytes, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, ?9, ?10, ?11)",
          {proxy->photo_id, proxy->source_fingerprint, capped_i64(revision), proxy->engine_version, proxy->variant,
           proxy->cache_key, proxy->content_type, std::int64_t{proxy->width}, std::int64_t{proxy->height},
           capped_i64(proxy->size_bytes), now}));
    }
    LUMIVORA_TRY(conn.execute("UPDATE single_photo_sources SET remembered = 1 WHERE photo_id = ?1", pid));

    // Built from the input instead of being read back; the timestamp uses the same clock reading
    // as the row.
    PhotoEditRecord saved;
    saved.photo_id = in.photo_id;
    saved.source_fingerprint = in.fingerprint;
    saved.recipe_version = in.recipe_version;
    saved.engine_version = in.engine_version;
    saved.auto_baseline_json = in.auto_baseline_json;
    saved.adjustments = in.adjustments;
    saved.section_intensities = in.section_intensities;
    saved.composition_version = in.composition_version;
    saved.markups = in.markups;
    saved.spatial_operations = in.spatial_operations;
    saved.auto_applied = in.auto_applied;
    saved.revision = revision;
    saved.updated_at = format_timestamp_ms(now);
    LUMIVORA_TRY(tx.commit());
    return saved;
  }));
  // The save already stands here, and a file that cannot be removed does not undo it. Leftover
  // asset files can still be caught by the sweep in catalog_collect_edit_asset_garbage.
  delete_derivative_files(catalog, old_cache_keys);
  delete_edit_asset_files(catalog, std::move(dropped_asset_keys));
  return record;
}

}  // namespace lumivora::catalog
