/*
 * Turns a request for a photo's picture into a file path, making a cache file when none is there.
 * The cache file's name is computed from the photo's fingerprint, looked for on disk, rendered if
 * missing, and recorded in the catalog, which then answers the path. Generation locks make a
 * second request for the same photo and variant wait and find the first one's file. A newly
 * written file comes back with its key, which the trim at the end of the file can take as the one
 * to keep.
 */
#include "library/derivative_generation.h"

#include <sys/stat.h>

#include "catalog/catalog.h"
#include "catalog/edit_state.h"
#include "catalog/stored_words.h"
#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "catalog/scan_bookkeeping.h"
#include "catalog/settings_store.h"
#include "library/derivative_cache.h"
#include "library/derivative_render.h"
#include "library/diagnostics.h"
#include "library_video/video_preview.h"
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::library {

using models::fail;

namespace {

using Resolved = Outcome<ResolvedVariantFile>;

// The comparison is exact, so the format must be in lower case, as photo_format_from_path() gives
// it.
bool needs_display_derivative(const std::string& format) {
  return format == "heic" || format == "heif" || format == "insp";
}

// Under the key's generation lock: makes the file when missing, records the
// key, answers the catalog's file and whether this call wrote it.
struct Generated {
  std::string path;
  // False when the file was already there: generate() then records an access and answers no key to
  // keep.
  bool written = false;
};
// `name` goes into the file name, while `variant` picks the lock, the renderer and the catalog
// key. They differ for INSP photos: "stitched-1" is the name and "display" the variant.
Outcome<Generated> generate_locked(app_state::NativeState& state, const catalog::Catalog& catalog,
                                   const models::PhotoRecord& photo, const std::string& name,
                                   const std::string& variant) {
  const auto key = derivative_cache_key(photo.id, photo.fingerprint, name);
  const auto path = catalog.cache_dir + "/" + key;
  auto mutex = LUMIVORA_TRY(get_generation_lock(state, photo.id + ":" + variant));
  std::lock_guard hold(*mutex);
  bool written = false;
  // Looked for only once the lock is held: a caller that waited here finds the file made meanwhile
  // and does not render it again.
  if (!catalog::is_regular_file_not_link(path)) {
    auto source = LUMIVORA_TRY(catalog::resolve_photo_file(catalog, photo.id));
    LUMIVORA_TRY(variant == "thumbnail" ? write_thumbnail_derivative(source, path)
                                        : write_display_derivative(source, path));
    written = true;
  }
  // Recorded even when the file was already there, and before the catalog is asked for the asset
  // below, so that the answer rests on the current key.
  LUMIVORA_TRY(variant == "thumbnail" ? catalog::set_photo_thumbnail_key(catalog, photo.id, key)
                                      : catalog::set_photo_display_key(catalog, photo.id, key));
  auto served = LUMIVORA_TRY(catalog::resolve_photo_asset(catalog, photo.id, variant));
  return Generated{served, written};
}

Resolved generate(app_state::NativeState& state, const catalog::Catalog& catalog, const models::PhotoRecord& photo,
                  const std::string& name, const std::string& variant) {
  auto generated = LUMIVORA_TRY(generate_locked(state, catalog, photo, name, variant));
  // Only a reused file needs its access recorded, so that pruning by access time counts it as
  // recent. For a file just written the key is answered instead.
  if (!generated.written) record_cache_access(generated.path);
  std::optional<std::string> keep;
  if (generated.written) keep = derivative_cache_key(photo.id, photo.fingerprint, name);
  return ResolvedVariantFile{generated.path, keep};
}

// The same order as generate_locked(): look for the file, make it, record the key, ask the
// catalog. The picture comes from the video preview code, at 512 pixels, and the key uses the name
// "thumbnail" as for photos.
Resolved video_thumbnail(const catalog::Catalog& catalog, const models::PhotoRecord& photo) {
  const auto key = derivative_cache_key(photo.id, photo.fingerprint, "thumbnail");
  const auto path = catalog.cache_dir + "/" + key;
  bool written = false;
  if (!catalog::is_regular_file_not_link(path)) {
    auto source = LUMIVORA_TRY(catalog::resolve_photo_file(catalog, photo.id));
    LUMIVORA_TRY(library_video::video_preview_image(source, path, kThumbnailEdge));
    written = true;
  }
  LUMIVORA_TRY(catalog::set_photo_thumbnail_key(catalog, photo.id, key));
  auto served = LUMIVORA_TRY(catalog::resolve_photo_asset(catalog, photo.id, "thumbnail"));
  if (!written) record_cache_access(served);
  return ResolvedVariantFile{served, written ? std::optional<std::string>(key) : std::nullopt};
}

}  // namespace

// The media kind is decided first, then the variant, then the format. For example, "display" of a
// JPEG answers the photo's own file, "display" of a HEIC photo a rendered JPEG, and an unknown
// variant of either fails.
Resolved resolve_photo_variant_file(app_state::NativeState& state, const std::string& photo_id,
                                    const std::string& variant) {
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  const catalog::Catalog& catalog = *handle;
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));

  if (photo.media_kind == models::MediaKind::video) {
    if (variant != "thumbnail") return fail("A video has no picture to display");
    return video_thumbnail(catalog, photo);
  }
  if (variant == "display" || variant == "original-display") {
    if (!needs_display_derivative(photo.format)) {
      auto own = LUMIVORA_TRY(catalog::resolve_photo_file(catalog, photo_id));
      // No key to keep, because nothing was written to the cache.
      return ResolvedVariantFile{own, std::nullopt};
    }
    // The name must stay the same as in resolve_render_source(), or the same panorama would be
    // stitched twice under two file names.
    return generate(state, catalog, photo, photo.format == "insp" ? "stitched-1" : "display", "display");
  }
  if (variant == "thumbnail") return generate(state, catalog, photo, "thumbnail", "thumbnail");
  return fail("Unknown photo asset variant");
}

// The map is held only while the slot is found or filled, not during a render. Callers lock the
// mutex afterwards and must keep the shared pointer until they have unlocked it.
Outcome<std::shared_ptr<std::mutex>> get_generation_lock(app_state::NativeState& state, const std::string& key) {
  return state.generation_locks.with([&](auto& map) {
    auto& slot = map[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  });
}

Outcome<std::string> resolve_render_source(app_state::NativeState& state, const catalog::Catalog& catalog,
                                           const std::string& photo_id) {
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));
  auto own = LUMIVORA_TRY(catalog::resolve_photo_file(catalog, photo_id));
  if (photo.format != "insp") return own;
  const auto key = derivative_cache_key(photo.id, photo.fingerprint, "stitched-1");
  const auto path = catalog.cache_dir + "/" + key;
  // The same lock key that generate_locked() builds for "display", so a display request and a
  // renderer do not stitch one photo at the same time.
  auto mutex = LUMIVORA_TRY(get_generation_lock(state, photo_id + ":display"));
  std::lock_guard hold(*mutex);
  if (!catalog::is_regular_file_not_link(path)) LUMIVORA_TRY(write_display_derivative(own, path));
  LUMIVORA_TRY(catalog::set_photo_display_key(catalog, photo.id, key));
  return path;
}

Outcome<void> prune_cache_to_settings_limit(app_state::NativeState& state, const std::optional<std::string>& keep_key) {
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto settings = LUMIVORA_TRY(catalog::load_app_settings(*handle));
  // Taken after the settings are read and held until return, so it covers both the file deletions
  // and the forgetting of their keys.
  auto exclusive = LUMIVORA_TRY(state.cache_maintenance.write());
  LUMIVORA_TRY(keep_key ? prune_cache_to_limit_keeping(*handle, settings.cache_limit_bytes, *keep_key)
                        : prune_cache_to_limit(*handle, settings.cache_limit_bytes));
  return {};
}

// The picture already exists by now, so a failed trim is written as a diagnostic and not passed to
// the caller.
void prune_cache_after_generation(app_state::NativeState& state, const std::string& keep_key) {
  auto pruned = prune_cache_to_settings_limit(state, keep_key);
  if (pruned) return;
  json::Value line = json::Value::object();
  line["error"] = pruned.error().message();
  line["event"] = "cache-prune-after-generation-failed";
  write_diagnostic(line);
}

}  // namespace lumivora::library
