/*
 * Turns file-system notices about a library root into background rescans. watch_library_root
 * starts a watcher, stores it in state.library_watchers under the root's id and requests a first
 * scan; later notices reach on_library_folder_event through the callback. A notice is only a
 * trigger: its paths decide whether to scan, not what to scan. unwatch_library_root takes the
 * watcher out again and then clears the root's scan state.
 */
#include "library/library_watch.h"

#include "json/writer.h"
#include "library/diagnostics.h"
#include "library/library_scan.h"
#include "models/failure.h"

namespace lumivora::library {
namespace {

using SharedWatcher = std::shared_ptr<FolderWatcher>;

// Trailing slashes are trimmed first, so "/a/b/" gives "b"; a lone "/" is kept by the size check
// and gives an empty name.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Puts the watcher under the root, replacing (and so stopping) an earlier one.
Outcome<void> register_watcher(app_state::NativeState& state, const std::string& root_id,
                               Outcome<std::unique_ptr<FolderWatcher>> watcher) {
  if (!watcher) return std::unexpected(std::move(watcher).error());
  // Declared outside the lambda so that an earlier watcher is released when this function returns,
  // not while the map is held.
  SharedWatcher replaced;
  auto stored = state.library_watchers.with([&](auto& map) {
    auto& slot = map[root_id];
    replaced = std::exchange(slot, SharedWatcher(std::move(*watcher)));
  });
  return stored;
}

}  // namespace

bool change_needs_rescan(const FolderChange& change) {
  // Without paths nothing can be ruled out, so the change counts as relevant.
  if (change.paths.empty()) return true;
  for (const auto& path : change.paths)
    if (!is_appledouble_name(last_component(path))) return true;
  return false;
}

void report_watcher_degraded(const app_state::TaskHost& host, const std::string& root_id, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "library-watcher-degraded";
  line["root"] = root_id;
  write_diagnostic(line);
  json::Value payload = json::Value::object();
  payload["rootId"] = root_id;
  payload["reason"] = "watcherDegraded";
  host.emit("library:changed", json::write_value(payload));
}

void on_library_folder_event(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                             const std::string& root_id, const FolderWatchNotice& notice) {
  if (update_pending(*state)) return;
  if (const auto* error = std::get_if<FolderWatchError>(&notice)) {
    report_watcher_degraded(host, root_id, error->message);
    spawn_root_scan(host, state, root_id);
    return;
  }
  if (change_needs_rescan(std::get<FolderChange>(notice))) spawn_root_scan(host, state, root_id);
}

void watch_library_root(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                        const std::string& root_id, const std::string& folder) {
  if (update_pending(*state)) return;
  // The callback holds the state weakly: a watcher kept in the state must not
  // keep the state alive.
  std::weak_ptr<app_state::NativeState> weak = state;
  auto watcher = FolderWatcher::start(folder, [host, weak, root_id](const FolderWatchNotice& notice) {
    if (auto alive = weak.lock()) on_library_folder_event(host, alive, root_id, notice);
  });
  // Asked again because an update may begin while the watcher starts; the new watcher is then not
  // stored and ends with this call.
  if (!update_pending(*state))
    if (auto registered = register_watcher(*state, root_id, std::move(watcher)); !registered)
      report_watcher_degraded(host, root_id, registered.error().message());
  // Requested after the watcher is set up, so the scan also covers changes made before it was
  // listening, and it runs even when registration failed.
  spawn_root_scan(host, state, root_id);
}

void unwatch_library_root(app_state::NativeState& state, const std::string& root_id) {
  SharedWatcher dropped;
  (void)state.library_watchers.with([&](auto& map) {
    if (auto it = map.find(root_id); it != map.end()) {
      dropped = std::move(it->second);
      map.erase(it);
    }
  });
  dropped.reset();  // stops the watcher outside the map's lock
  app_state::clear_root_scan(state, root_id);
}

}  // namespace lumivora::library
