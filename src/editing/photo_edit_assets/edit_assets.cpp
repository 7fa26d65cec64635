/*
 * Saves a PNG for an open edit session in a fixed order: the file, the catalog row, then the live
 * session's asset list. The input and the session are checked before anything is written. A failed
 * row insert removes the file, and a failed attach discards the row as well. Work runs on a copy
 * of the session until the last step, which compares the live one again. Data URLs are decoded
 * first and then take the same path.
 */
#include "photo_edit_assets/edit_assets.h"

#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_edit_assets/asset_files.h"

namespace lumivora::photo_edit_assets {
namespace {

using models::fail;

// The base already ends in a slash, so `path` comes without one, as in edit-asset/ followed by the
// id.
std::string photo_scheme_url(std::string_view path) { return "http://lumivora-photo.localhost/" + std::string(path); }

// Takes back a saved row and its file; the outcome is not reported.
void discard(const catalog::Catalog& catalog, const std::string& session_id, const std::string& asset_id) {
  (void)catalog::discard_staged_edit_assets(catalog, session_id, {asset_id});
}

catalog::PhotoEditAsset catalog_row(const models::PhotoEditAsset& asset, const photo_edit::PhotoEditSession& session,
                                    const std::string& session_id, const std::string& stored_name) {
  catalog::PhotoEditAsset row;
  row.id = asset.id;
  row.kind = asset.kind;
  row.file_name = asset.file_name;
  row.url = asset.url;
  row.content_type = asset.content_type;
  row.width = asset.width;
  row.height = asset.height;
  row.file_size_bytes = asset.file_size_bytes;
  row.checksum = asset.checksum;
  row.created_at = asset.created_at;
  row.photo_id = session.photo_id();
  row.source_fingerprint = session.fingerprint();
  row.session_id = session_id;
  // Only the name inside edit_assets_dir is kept, not the full path; save_edit_asset joins the
  // two.
  row.relative_key = stored_name;
  row.committed = false;
  return row;
}

}  // namespace

Outcome<photo_edit::PhotoEditSession> check_edit_session_for_asset(app_state::NativeState& state,
                                                                   const std::string& session_id) {
  if (!platform::is_uuid(session_id)) return fail(photo_edit::kSessionIdNotUuid);
  auto session = LUMIVORA_TRY(photo_edit::get_edit_session(state, session_id));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, session.photo_id()));
  // The catalog holds the photo's present fingerprint, the session the one it carries for its
  // source; a difference means the edit no longer matches the photo.
  if (photo.fingerprint != session.fingerprint()) return fail("The source panorama changed while it was being edited");
  return session;
}

Outcome<models::PhotoEditAsset> save_edit_asset(app_state::NativeState& state, const std::string& session_id,
                                                const std::string& kind, const std::string& file_name,
                                                std::span<const std::uint8_t> png) {
  if (!is_edit_asset_kind(kind)) return fail("Unknown edit asset kind");
  auto size = LUMIVORA_TRY(check_png_asset(png));
  auto session = LUMIVORA_TRY(check_edit_session_for_asset(state, session_id));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));

  models::PhotoEditAsset asset;
  // The id and checksum are set ahead of the other fields because the stored name is built from
  // both.
  asset.id = platform::new_uuid();
  asset.checksum = sha256_hex(png);
  const std::string stored_name = stored_asset_name(asset.checksum, asset.id);
  const std::filesystem::path destination = std::filesystem::path(catalog->edit_assets_dir) / stored_name;
  // An empty edit_assets_dir joined with a bare name such as a.png has no parent; without this
  // check the file would land in the working directory.
  if (!destination.has_parent_path()) return fail("The edit asset destination has no parent folder");
  std::error_code made;
  std::filesystem::create_directories(destination.parent_path(), made);
  if (made) return fail(made.message());
  LUMIVORA_TRY(write_asset_file(destination, png));

  asset.kind = kind;
  asset.file_name = asset_file_name(file_name);
  asset.url = photo_scheme_url("edit-asset/" + asset.id);
  asset.content_type = "image/png";
  asset.width = size.width;
  asset.height = size.height;
  asset.file_size_bytes = png.size();
  asset.created_at = now_rfc3339();
  if (auto inserted = catalog::insert_photo_edit_asset(*catalog, catalog_row(asset, session, session_id, stored_name));
      !inserted) {
    // The removal gets its own error code, so the caller still sees why the insert failed.
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return std::unexpected(std::move(inserted).error());
  }

  const std::string& fingerprint = session.fingerprint();
  auto attached = photo_edit::update_edit_session(state, session_id, [&](photo_edit::PhotoEditSession& live) {
    // The first check was made on a copy, and the session may have changed while the file and row
    // were written. Answering false leaves the asset list untouched.
    if (live.fingerprint() != fingerprint) return false;
    live.state.assets.push_back(asset);
    return true;
  });
  // Two ways to fail: the update itself returned an error, or it ran and the lambda answered
  // false. Both take back the row and file before the error is chosen.
  if (!attached || !*attached) {
    discard(*catalog, session_id, asset.id);
    if (!attached && attached.error().is(models::FailureKind::SessionExpired))
      return fail("The edit session expired while the asset was being saved");
    if (!attached) return std::unexpected(std::move(attached).error());
    return fail("The source panorama changed while the asset was being saved");
  }
  return asset;
}

Outcome<models::PhotoEditAsset> save_generated_edit_asset(app_state::NativeState& state, const std::string& session_id,
                                                          const models::PhotoEditGeneratedAssetInput& input) {
  // A bad URL ends here, before anything is written. The decoded bytes stay in a local because
  // save_edit_asset only borrows them through a span.
  auto png = LUMIVORA_TRY(png_from_data_url(input.data_url));
  return save_edit_asset(state, session_id, input.kind, input.file_name, png);
}

}  // namespace lumivora::photo_edit_assets
