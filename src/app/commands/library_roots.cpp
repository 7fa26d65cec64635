#include "commands/library_roots.h"

#include "app_state/access_grants.h"
#include "catalog/catalog_paths.h"
#include "catalog/library_roots.h"
#include "library/library_scan.h"
#include "library/library_watch.h"
#include "shell/app.h"
#include "startup/app_host.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

// Watches and scans the root at its new place and tells the pages.
Answer<models::LibraryRoot> watch_and_announce(shell::App& app, const StatePtr& state, const catalog::Catalog& catalog,
                                               const catalog::LibraryRoot& root) {
  auto access = LUMIVORA_TRY(catalog::get_library_root_access(catalog, root.id));
  const auto host = startup::host_for_app(app);
  library::watch_library_root(host, state, access.id, access.path);
  emit_event(host, "library:changed", root_payload(root.id));
  return json_answer(root);
}

}  // namespace

Answer<std::vector<models::LibraryRoot>> library_list_roots(const StatePtr& state) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto access = LUMIVORA_TRY(catalog::list_library_root_access(**catalog));
  for (const auto& root : access)
    if (!catalog::is_directory(root.path))
      LUMIVORA_TRY(catalog::set_library_root_availability(**catalog, root.id, false));
  auto roots = LUMIVORA_TRY(catalog::list_library_roots(**catalog));
  return json_answer(roots);
}

Answer<std::optional<models::LibraryRoot>> library_add_root(shell::App& app, const StatePtr& state) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto folder = pick_folder(app, "Choose a photo library folder");
  if (!folder) return std::unexpected(std::move(folder).error());
  if (!*folder) return null_answer();
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  bool created = false;
  auto added = LUMIVORA_TRY(catalog::add_library_root(*catalog, **folder, std::nullopt, &created));
  if (auto registered = app_state::register_root_folder_path(*state, added.id, **folder); !registered) {
    // Only a root this call made goes again: an older one, or one another call
    // made meanwhile, keeps its photos and edits.
    if (created) (void)catalog::remove_library_root(*catalog, added.id);
    return std::unexpected(std::move(registered).error());
  }
  auto root = LUMIVORA_TRY(catalog::relocate_library_root(*catalog, added.id, **folder, std::nullopt));
  return watch_and_announce(app, state, *catalog, root);
}

Answer<std::optional<models::LibraryRoot>> library_locate_root(shell::App& app, const StatePtr& state,
                                                               const std::string& root_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto folder = pick_folder(app, "Locate the photo library folder");
  if (!folder) return std::unexpected(std::move(folder).error());
  if (!*folder) return null_answer();
  LUMIVORA_TRY(app_state::register_root_folder_path(*state, root_id, **folder));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto root = LUMIVORA_TRY(catalog::relocate_library_root(*catalog, root_id, **folder, std::nullopt));
  // The new watcher replaces the old one; a pass still running at the old
  // place ends on its own and the rescan queued behind it reads the new one
  // (clearing the running pass here would let two passes of a root overlap).
  return watch_and_announce(app, state, *catalog, root);
}

Outcome<void> library_scan_root(const app_state::TaskHost& host, const StatePtr& state, const std::string& root_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto access = LUMIVORA_TRY(catalog::get_library_root_access(*catalog, root_id));
  library::spawn_root_scan(host, state, access.id);
  return {};
}

}  // namespace lumivora::commands
