/*
 * Returns a photo to its unedited state by switching its edit row off instead of deleting it. One
 * transaction checks the revision, reads the keys of the photo's derivatives and assets, deletes
 * those rows and writes an inactive edit at the next revision. The files are removed after the
 * commit, when no failure can bring their rows back.
 */
#include "catalog/derivatives.h"
#include "catalog/edit_checks.h"
#include "catalog/edit_commit.h"
#include "catalog/timestamps.h"

namespace lumivora::catalog {

Status reset_photo_edit(const Catalog& catalog, const std::string& photo_id, const std::string& fingerprint,
                        std::uint64_t expected_revision, const std::string& engine_version,
                        const std::string& auto_baseline_json) {
  std::vector<std::string> cache_keys, asset_keys;
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // A photo whose file or folder is offline can still be reset.
    LUMIVORA_TRY(check_photo_and_revision(conn, photo_id, fingerprint, expected_revision, false));
    const Params pid{photo_id};
    cache_keys = LUMIVORA_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
    // Unlike a commit, this filters by neither session nor fingerprint, so assets staged by any
    // session for this photo go too.
    asset_keys = LUMIVORA_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets WHERE photo_id = ?1", pid));
    LUMIVORA_TRY(conn.execute("DELETE FROM photo_derivatives WHERE photo_id = ?1", pid));
    LUMIVORA_TRY(conn.execute("DELETE FROM photo_edit_assets WHERE photo_id = ?1", pid));
    // Keeping the row keeps the count going: a reset from revision 3 stores 4, so an editor still
    // expecting 3 is refused. With active = 0, load_active_photo_edit finds no edit.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
        "adjustments_json, section_intensities_json, auto_applied, active, revision, updated_at_ms) "
        "VALUES (?1, ?2, 1, ?3, ?4, '{}', '{\"light\":0,\"color\":0}', 0, 0, ?5, ?6) ON CONFLICT(photo_id) DO UPDATE "
        "SET source_fingerprint = excluded.source_fingerprint, engine_version = excluded.engine_version, "
        "auto_baseline_json = excluded.auto_baseline_json, adjustments_json = excluded.adjustments_json, "
        "section_intensities_json = excluded.section_intensities_json, revision = excluded.revision, "
        "updated_at_ms = excluded.updated_at_ms, auto_applied = 0, active = 0",
        {photo_id, fingerprint, engine_version, auto_baseline_json, capped_i64(next_revision(expected_revision)),
         now_ms()}));
    return tx.commit();
  }));
  delete_derivative_files(catalog, cache_keys);
  delete_edit_asset_files(catalog, std::move(asset_keys));
  return {};
}

}  // namespace lumivora::catalog
