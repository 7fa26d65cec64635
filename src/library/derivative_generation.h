#pragma once
// Which file answers a thumbnail or display request, made once however many
// requests want it at the same moment (one lock per photo and variant), the
// file every renderer starts from, and the cache trim after a generation.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "models/failure.h"

namespace lumivora::catalog {
struct Catalog;
}

namespace lumivora::library {

struct ResolvedVariantFile {
  std::string path;
  std::optional<std::string> keep_key;  // set when this call wrote the derivative
};

// variant: "thumbnail", "display" or "original-display" of the unedited
// photo; an edited photo's renditions come from photo_edit.
Outcome<ResolvedVariantFile> resolve_photo_variant_file(app_state::NativeState& state, const std::string& photo_id,
                                                        const std::string& variant);
// The mutex of one generation key ("<photo id>:display" / ":thumbnail").
Outcome<std::shared_ptr<std::mutex>> get_generation_lock(app_state::NativeState& state, const std::string& key);
// The file to render the photo from: its own file, or for INSP photos the
// stitched panorama, made again when missing. The stitched file is a cache
// file: call this under the cache read hold that lasts until the file has
// been read, or a clear or prune may delete it in between.
Outcome<std::string> resolve_render_source(app_state::NativeState& state, const catalog::Catalog& catalog,
                                           const std::string& photo_id);
// Prunes the cache to the settings' limit under the cache-maintenance lock
// held for writing, never deleting the kept key's file.
Outcome<void> prune_cache_to_settings_limit(app_state::NativeState& state, const std::optional<std::string>& keep_key);
// Prunes the cache to the settings' limit, keeping `keep_key`; failures go to
// standard error only.
void prune_cache_after_generation(app_state::NativeState& state, const std::string& keep_key);

}  // namespace lumivora::library
