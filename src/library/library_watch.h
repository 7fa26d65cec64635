#pragma once
// Folder watching of library roots: any change schedules a rescan of the
// root; a watcher that fails or misses changes is reported and the root is
// rescanned, so nothing is missed silently.
#include <memory>
#include <string>

#include "app_state/native_state.h"
#include "library/folder_watcher.h"
#include "app_state/task_host.h"

namespace lumivora::library {

// Starts (or replaces) the root's watcher and scans the root. During an
// update nothing happens.
void watch_library_root(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                        const std::string& root_id, const std::string& folder);
void unwatch_library_root(app_state::NativeState& state, const std::string& root_id);
void report_watcher_degraded(const app_state::TaskHost& host, const std::string& root_id, const std::string& error);
void on_library_folder_event(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                             const std::string& root_id, const FolderWatchNotice& notice);

// True when the change must trigger a rescan (not only "._" companions).
bool change_needs_rescan(const FolderChange& change);

}  // namespace lumivora::library
