#pragma once
// The background render of a committed edit's thumbnail and display
// renditions: at most one per photo and revision, reported by events.
#include <memory>

#include "app_state/native_state.h"
#include "catalog/edit_state.h"
#include "app_state/task_host.h"

namespace lumivora::photo_edit {

// Takes a work permit (does nothing when refused) and starts the render
// unless one for the same photo and revision is running.
void spawn_edit_rendition_render(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                 const catalog::PhotoEditRecord& edit);

}  // namespace lumivora::photo_edit
