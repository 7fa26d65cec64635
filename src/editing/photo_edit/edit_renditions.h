#pragma once
// Committed renditions: the files that show an edited photo outside the
// editor, rendered from the source with the committed recipe, recorded in the
// catalog per photo, revision and variant, made once however many callers ask.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "catalog/derivatives.h"
#include "catalog/edit_state.h"
#include "app_state/task_host.h"
#include "models/failure.h"
#include "photo_edit/lock_order.h"

namespace lumivora::photo_edit {

struct EditRendition {
  catalog::DerivativeRecord record;
  std::string path;
  bool rendered = false;  // this call wrote the file
};

// Returns the rendition, rendering it when its row or file is missing. Takes
// the cache-maintenance read lock itself unless the caller holds it (`held`).
Outcome<EditRendition> ensure_edit_rendition(app_state::NativeState& state, const catalog::PhotoEditRecord& edit,
                                             const std::string& variant, const std::string& format,
                                             std::uint32_t max_edge, const CacheReadHeld* held = nullptr);

// Takes a work permit (does nothing when refused) and renders the thumbnail
// and display renditions in the background, one task per photo and revision.
void spawn_edit_rendition_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const catalog::PhotoEditRecord& edit);

// The file the photo scheme serves for "thumbnail" or "display" of an edited
// photo, none when the photo has no active edit. The caller holds the cache
// read lock. A missing full display is started in the background and the
// display proxy answers meanwhile.
struct EditedVariantFile {
  std::string path;
  std::optional<std::string> keep_key;
};
Outcome<std::optional<EditedVariantFile>> resolve_edited_variant_file(
    const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state, const std::string& photo_id,
    const std::string& variant, const CacheReadHeld& held);

}  // namespace lumivora::photo_edit
