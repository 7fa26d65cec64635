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

namespace lumivora::library {
namespace {

using Resolved = std::expected<ResolvedVariantFile, std::string>;

bool needs_display_derivative(const std::string& format) {
  return format == "heic" || format == "heif" || format == "insp";
}

// Under the key's generation lock: makes the file when missing, records the
// key, answers the catalog's file and whether this call wrote it.
struct Generated {
  std::string path;
  bool written = false;
};
std::expected<Generated, std::string> generate_locked(app_state::NativeState& state, const catalog::Catalog& catalog,
                                                      const models::PhotoRecord& photo, const std::string& name,
                                                      const std::string& variant) {
  const auto key = derivative_cache_key(photo.id, photo.fingerprint, name);
  const auto path = catalog.cache_dir + "/" + key;
  auto mutex = get_generation_lock(state, photo.id + ":" + variant);
  if (!mutex) return std::unexpected(mutex.error());
  std::lock_guard hold(**mutex);
  bool written = false;
  if (!catalog::is_regular_file_not_link(path)) {
    auto source = catalog::resolve_photo_file(catalog, photo.id);
    if (!source) return std::unexpected(source.error());
    auto made =
        variant == "thumbnail" ? write_thumbnail_derivative(*source, path) : write_display_derivative(*source, path);
    if (!made) return std::unexpected(made.error());
    written = true;
  }
  auto recorded = variant == "thumbnail" ? catalog::set_photo_thumbnail_key(catalog, photo.id, key)
                                         : catalog::set_photo_display_key(catalog, photo.id, key);
  if (!recorded) return std::unexpected(recorded.error());
  auto served = catalog::resolve_photo_asset(catalog, photo.id, variant);
  if (!served) return std::unexpected(served.error());
  return Generated{*served, written};
}

Resolved generate(app_state::NativeState& state, const catalog::Catalog& catalog, const models::PhotoRecord& photo,
                  const std::string& name, const std::string& variant) {
  auto generated = generate_locked(state, catalog, photo, name, variant);
  if (!generated) return std::unexpected(generated.error());
  if (!generated->written) record_cache_access(generated->path);
  std::optional<std::string> keep;
  if (generated->written) keep = derivative_cache_key(photo.id, photo.fingerprint, name);
  return ResolvedVariantFile{generated->path, keep};
}

Resolved video_thumbnail(const catalog::Catalog& catalog, const models::PhotoRecord& photo) {
  const auto key = derivative_cache_key(photo.id, photo.fingerprint, "thumbnail");
  const auto path = catalog.cache_dir + "/" + key;
  bool written = false;
  if (!catalog::is_regular_file_not_link(path)) {
    auto source = catalog::resolve_photo_file(catalog, photo.id);
    if (!source) return std::unexpected(source.error());
    if (auto made = library_video::video_preview_image(*source, path, kThumbnailEdge); !made)
      return std::unexpected(made.error());
    written = true;
  }
  if (auto recorded = catalog::set_photo_thumbnail_key(catalog, photo.id, key); !recorded)
    return std::unexpected(recorded.error());
  auto served = catalog::resolve_photo_asset(catalog, photo.id, "thumbnail");
  if (!served) return std::unexpected(served.error());
  if (!written) record_cache_access(*served);
  return ResolvedVariantFile{*served, written ? std::optional<std::string>(key) : std::nullopt};
}

}  // namespace

Resolved resolve_photo_variant_file(app_state::NativeState& state, const std::string& photo_id,
                                    const std::string& variant) {
  auto handle = app_state::catalog_handle(state);
  if (!handle) return std::unexpected(handle.error());
  const catalog::Catalog& catalog = **handle;
  auto photo = catalog::get_photo(catalog, photo_id);
  if (!photo) return std::unexpected(photo.error());

  if (photo->media_kind == models::MediaKind::video) {
    if (variant != "thumbnail") return std::unexpected(std::string("A video has no picture to display"));
    return video_thumbnail(catalog, *photo);
  }
  if (variant == "display" || variant == "original-display") {
    if (!needs_display_derivative(photo->format)) {
      auto own = catalog::resolve_photo_file(catalog, photo_id);
      if (!own) return std::unexpected(own.error());
      return ResolvedVariantFile{*own, std::nullopt};
    }
    return generate(state, catalog, *photo, photo->format == "insp" ? "stitched-1" : "display", "display");
  }
  if (variant == "thumbnail") return generate(state, catalog, *photo, "thumbnail", "thumbnail");
  return std::unexpected(std::string("Unknown photo asset variant"));
}

std::expected<std::shared_ptr<std::mutex>, std::string> get_generation_lock(app_state::NativeState& state,
                                                                            const std::string& key) {
  return state.generation_locks.with([&](auto& map) {
    auto& slot = map[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  });
}

std::expected<std::string, std::string> resolve_render_source(app_state::NativeState& state,
                                                              const catalog::Catalog& catalog,
                                                              const std::string& photo_id) {
  auto photo = catalog::get_photo(catalog, photo_id);
  if (!photo) return std::unexpected(photo.error());
  auto own = catalog::resolve_photo_file(catalog, photo_id);
  if (!own) return std::unexpected(own.error());
  if (photo->format != "insp") return own;
  const auto key = derivative_cache_key(photo->id, photo->fingerprint, "stitched-1");
  const auto path = catalog.cache_dir + "/" + key;
  auto mutex = get_generation_lock(state, photo_id + ":display");
  if (!mutex) return std::unexpected(mutex.error());
  std::lock_guard hold(**mutex);
  if (!catalog::is_regular_file_not_link(path))
    if (auto made = write_display_derivative(*own, path); !made) return std::unexpected(made.error());
  if (auto recorded = catalog::set_photo_display_key(catalog, photo->id, key); !recorded)
    return std::unexpected(recorded.error());
  return path;
}

std::expected<void, std::string> prune_cache_to_settings_limit(app_state::NativeState& state,
                                                               const std::optional<std::string>& keep_key) {
  auto handle = app_state::catalog_handle(state);
  if (!handle) return std::unexpected(handle.error());
  auto settings = catalog::load_app_settings(**handle);
  if (!settings) return std::unexpected(settings.error());
  auto exclusive = state.cache_maintenance.write();
  if (!exclusive) return std::unexpected(exclusive.error());
  auto deleted = keep_key ? prune_cache_to_limit_keeping(**handle, settings->cache_limit_bytes, *keep_key)
                          : prune_cache_to_limit(**handle, settings->cache_limit_bytes);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

void prune_cache_after_generation(app_state::NativeState& state, const std::string& keep_key) {
  auto pruned = prune_cache_to_settings_limit(state, keep_key);
  if (pruned) return;
  json::Value line = json::Value::object();
  line["error"] = pruned.error();
  line["event"] = "cache-prune-after-generation-failed";
  write_diagnostic(line);
}

}  // namespace lumivora::library
