#pragma once
// The blocking half of saving an edit: a new revision with a fresh display
// proxy, or the return of the photo to its unedited state. Every save of one
// photo runs under its commit lock "edit-commit:<photo>", so two sessions of
// the same photo never interleave their revision checks and writes.
#include <expected>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "catalog/edit_state.h"
#include "models/edit_document.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"

namespace lumivora::photo_edit {

inline constexpr std::string_view kEditCancelled = "The photo edit was cancelled";
inline constexpr std::string_view kEditChangedElsewhere =
    "This edit was changed by another session. Reopen the editor.";

// What the command settled before the work: the document as sent, and the
// values stored and rendered (manual deltas relative to the Auto recipe when
// Auto is applied).
struct EditCommitRequest {
  models::PhotoEditDocument document;
  std::string auto_baseline_json;
  models::PhotoEditAdjustments adjustments;
  models::PhotoEditSectionIntensities section_intensities;
  bool auto_applied = false;
  // A session preview rendered from exactly these values; only for documents
  // without markups or removals.
  std::optional<PreviewEntry> matching_preview;
};

// How the display proxy was made, as the timing line reports it.
enum class ProxyKind { AuthoritativePreview, EditorBaseCopy, EditorBaseMarkup, SourceRender, SourceRenderFallback };
std::string_view proxy_kind_name(ProxyKind kind);

struct EditCommitOutcome {
  catalog::PhotoEditRecord edit;
  ProxyKind proxy_kind = ProxyKind::SourceRender;
};

Outcome<EditCommitOutcome> commit_edit_work(app_state::NativeState& state, const PhotoEditSession& session,
                                            const EditCommitRequest& request);
Outcome<void> reset_edit_work(app_state::NativeState& state, const PhotoEditSession& session);

}  // namespace lumivora::photo_edit
