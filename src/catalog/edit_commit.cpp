#include "catalog/edit_commit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "catalog/helpers.h"
#include "json/json.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kNotFinite = "Edit values must be finite numbers";
constexpr const char* kUnavailable = "The selected photo is unavailable";
constexpr const char* kPhotoChanged = "The photo changed while it was being edited. Reopen the editor.";
constexpr const char* kRevisionChanged = "This edit was changed by another session. Reopen the editor.";

// A writer stores a non-finite number as null, which the reader then refuses:
// the saved edit would silently lose its values and the assets it names. So a
// null where the edit records a number refuses the commit before anything is
// written.
bool holds_null_number(const json::Value& node) {
  if (node.is_array()) {
    for (const auto& item : node.as_array())
      if (holds_null_number(item)) return true;
  }
  if (!node.is_object()) return false;
  for (const auto& [key, value] : node.as_object()) {
    if (key == "placement" || key == "outputSize") {
      if (value.is_null()) return true;
      if (value.is_object())
        for (const auto& member : value.as_object())
          if (member.value.is_null()) return true;
    } else if ((key == "opacity" || key == "version") && value.is_null()) {
      return true;
    }
    if (holds_null_number(value)) return true;
  }
  return false;
}

Status check_finite(const EditCommitInput& in) {
  for (double v : in.adjustments.values())
    if (!std::isfinite(v)) return std::unexpected(std::string(kNotFinite));
  if (!std::isfinite(in.section_intensities.light) || !std::isfinite(in.section_intensities.color))
    return std::unexpected(std::string(kNotFinite));
  for (const auto* text : {&in.markups_json, &in.spatial_operations_json}) {
    auto doc = json::read_json_text<json::Value>(*text);
    if (!doc) return std::unexpected(std::string("The edit document could not be stored"));
    if (holds_null_number(*doc)) return std::unexpected(std::string(kNotFinite));
  }
  return {};
}

void add_asset_id(std::vector<std::string>& ids, std::set<std::string>& seen, const json::Value& owner,
                  const char* key) {
  auto* id = owner.find(key);
  if (id && id->is_string() && !id->as_string().empty() && seen.insert(id->as_string()).second)
    ids.push_back(id->as_string());
}

// Checks the photo and the revision inside the transaction.
Status check_photo_and_revision(const Connection& conn, const std::string& photo_id, const std::string& fingerprint,
                                std::uint64_t expected_revision, bool require_available) {
  auto stored = CATALOG_TRY(conn.query_optional<std::string>(
      require_available ? "SELECT fingerprint FROM photos WHERE id = ?1 AND available = 1"
                        : "SELECT fingerprint FROM photos WHERE id = ?1",
      {photo_id}, [](const Row& r) { return r.text(0); }));
  if (!stored) return std::unexpected(std::string(kUnavailable));
  if (*stored != fingerprint) return std::unexpected(std::string(kPhotoChanged));
  auto revision = CATALOG_TRY(conn.query_optional<std::int64_t>(
      "SELECT revision FROM photo_edits WHERE photo_id = ?1 AND source_fingerprint = ?2", {photo_id, fingerprint},
      [](const Row& r) { return r.i64(0); }));
  std::uint64_t current = revision ? non_negative(*revision) : 0;
  if (current != expected_revision) return std::unexpected(std::string(kRevisionChanged));
  return {};
}

std::uint64_t next_revision(std::uint64_t expected) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return expected >= kMax ? kMax : expected + 1;
}

struct AssetRow {
  std::string id;
  std::optional<std::string> session_id;
  bool committed;
  std::string relative_key;
};

}  // namespace

std::string adjustments_json(const EditAdjustments& a) { return json::write_json(a); }

std::string section_intensities_json(const SectionIntensities& s) { return json::write_json(s); }

Result<std::vector<std::string>> referenced_asset_ids(const std::string& markups_json,
                                                      const std::string& spatial_operations_json) {
  auto markups = json::read_json_text<json::Value>(markups_json);
  auto operations = json::read_json_text<json::Value>(spatial_operations_json);
  if (!markups || !operations) return std::unexpected(std::string("The edit document could not be stored"));
  std::vector<std::string> ids;
  std::set<std::string> seen;
  if (auto* items = markups->find("items"); items && items->is_array())
    for (const auto& item : items->as_array()) add_asset_id(ids, seen, item, "assetId");
  if (operations->is_array())
    for (const auto& op : operations->as_array()) {
      add_asset_id(ids, seen, op, "assetId");
      add_asset_id(ids, seen, op, "maskAssetId");
    }
  return ids;
}

Result<PhotoEditRecord> commit_photo_edit(const Catalog& catalog, const EditCommitInput& in) {
  CATALOG_TRY_VOID(check_finite(in));
  const std::string adjustments_text = adjustments_json(in.adjustments);
  const std::string intensities_text = section_intensities_json(in.section_intensities);
  const auto referenced = CATALOG_TRY(referenced_asset_ids(in.markups_json, in.spatial_operations_json));
  const std::uint64_t revision = next_revision(in.expected_revision);

  std::vector<std::string> old_cache_keys, dropped_asset_keys;
  auto record = CATALOG_TRY(catalog.with_connection([&](const Connection& conn) -> Result<PhotoEditRecord> {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    CATALOG_TRY_VOID(check_photo_and_revision(conn, in.photo_id, in.fingerprint, in.expected_revision, true));
    const std::int64_t now = now_ms();
    const Params pid{in.photo_id};
    old_cache_keys = CATALOG_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
    CATALOG_TRY(conn.execute("DELETE FROM photo_derivatives WHERE photo_id = ?1", pid));

    auto assets = CATALOG_TRY(conn.query_rows<AssetRow>(
        "SELECT id, session_id, committed, relative_key FROM photo_edit_assets WHERE photo_id = ?1 AND "
        "source_fingerprint = ?2",
        {in.photo_id, in.fingerprint}, [](const Row& r) -> Result<AssetRow> {
          return AssetRow{CATALOG_TRY(r.text(0)), CATALOG_TRY(r.opt_text(1)), CATALOG_TRY(r.flag(2)),
                          CATALOG_TRY(r.text(3))};
        }));
    std::set<std::string> wanted(referenced.begin(), referenced.end()), visible;
    std::vector<std::string> dropped_ids;
    for (const auto& a : assets) {
      bool is_visible = a.committed || (in.session_id && a.session_id && *a.session_id == *in.session_id);
      if (!is_visible) continue;
      visible.insert(a.id);
      if (!wanted.count(a.id)) {
        dropped_ids.push_back(a.id);
        dropped_asset_keys.push_back(a.relative_key);
      }
    }
    for (const auto& id : referenced)
      if (!visible.count(id)) return std::unexpected("Edit asset " + id + " is unavailable for this session");
    for (const auto& id : referenced)
      CATALOG_TRY(conn.execute("UPDATE photo_edit_assets SET committed = 1, session_id = NULL WHERE id = ?1", {id}));
    for (const auto& id : dropped_ids) CATALOG_TRY(conn.execute("DELETE FROM photo_edit_assets WHERE id = ?1", {id}));

    CATALOG_TRY(conn.execute(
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
         adjustments_text, intensities_text, std::int64_t{in.composition_version}, in.markups_json,
         in.spatial_operations_json, flag(in.auto_applied), capped_i64(revision), now}));

    if (const auto& proxy = in.display_proxy) {
      if (proxy->photo_id != in.photo_id || proxy->source_fingerprint != in.fingerprint ||
          proxy->edit_revision != revision || proxy->engine_version != in.engine_version ||
          proxy->variant != "display-proxy")
        return std::unexpected(std::string("The committed edit proxy identity is invalid"));
      CATALOG_TRY(conn.execute(
          "INSERT INTO photo_derivatives (photo_id, source_fingerprint, edit_revision, engine_version, variant, "
          "cache_key, content_type, width, height, size_bytes, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, ?9, ?10, ?11)",
          {proxy->photo_id, proxy->source_fingerprint, capped_i64(revision), proxy->engine_version, proxy->variant,
           proxy->cache_key, proxy->content_type, std::int64_t{proxy->width}, std::int64_t{proxy->height},
           capped_i64(proxy->size_bytes), now}));
    }
    CATALOG_TRY(conn.execute("UPDATE single_photo_sources SET remembered = 1 WHERE photo_id = ?1", pid));

    PhotoEditRecord saved;
    saved.photo_id = in.photo_id;
    saved.source_fingerprint = in.fingerprint;
    saved.recipe_version = in.recipe_version;
    saved.engine_version = in.engine_version;
    saved.auto_baseline_json = in.auto_baseline_json;
    saved.adjustments = in.adjustments;
    saved.section_intensities = in.section_intensities;
    saved.composition_version = in.composition_version;
    saved.markups_json = in.markups_json;
    saved.spatial_operations_json = in.spatial_operations_json;
    saved.auto_applied = in.auto_applied;
    saved.revision = revision;
    saved.updated_at = format_timestamp_ms(now);
    CATALOG_TRY_VOID(tx.commit());
    return saved;
  }));
  delete_derivative_files(catalog, old_cache_keys);
  delete_edit_asset_files(catalog, std::move(dropped_asset_keys));
  return record;
}

Status reset_photo_edit(const Catalog& catalog, const std::string& photo_id, const std::string& fingerprint,
                        std::uint64_t expected_revision, const std::string& engine_version,
                        const std::string& auto_baseline_json) {
  std::vector<std::string> cache_keys, asset_keys;
  CATALOG_TRY_VOID(catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    // A photo whose file or folder is offline can still be reset.
    CATALOG_TRY_VOID(check_photo_and_revision(conn, photo_id, fingerprint, expected_revision, false));
    const Params pid{photo_id};
    cache_keys = CATALOG_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
    asset_keys = CATALOG_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets WHERE photo_id = ?1", pid));
    CATALOG_TRY(conn.execute("DELETE FROM photo_derivatives WHERE photo_id = ?1", pid));
    CATALOG_TRY(conn.execute("DELETE FROM photo_edit_assets WHERE photo_id = ?1", pid));
    CATALOG_TRY(conn.execute(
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
