/*
 * Exports Insta360 photos as JPEG files, either one to a path from the save dialog or several into
 * a picked folder. Both commands refuse unsuitable photos first, then show the dialog, then
 * prepare and copy each file inside run_blocking. Preparing and copying go through with_prepared,
 * which keeps the cache read permit for as long as the prepared path is in use. No permit on the
 * cache is held while a dialog is open, so a path prepared before the dialog must not be used
 * after it.
 */
#include "commands/panorama_export_commands.h"

#include "catalog/catalog.h"
#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "commands/file_names.h"
#include "commands/save_destinations.h"
#include "commands/saved_file_writes.h"
#include "commands/saved_files.h"
#include "platform/text_encoding.h"
#include "photo_edit/edited_export.h"
#include "upload/share_preparation.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using Prepared = Outcome<PreparedPanorama>;

constexpr const char* kChosenPathNotLocal = "The chosen location is not a file on this computer.";

// Reads only the catalog record, so a whole batch can be checked before the folder picker opens
// without preparing a single file.
Outcome<void> check_insta360(const catalog::Catalog& catalog, const std::string& photo_id) {
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));
  if (photo.format != "insp") return fail(kExportIsForInsta360);
  return {};
}

Outcome<std::optional<std::string>> choose_save_path(shell::Dialogs& dialogs, const std::string& file_name) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = "Export 360° photo";
  request.filters.push_back({"JPEG image", {"jpg", "jpeg"}});
  request.default_name = file_name;
  auto picked = dialogs.pick(request);
  // No pick, an empty list and an empty first path all give an empty optional, which the caller
  // turns into a null answer.
  if (!picked || picked->empty() || picked->front().empty()) return std::optional<std::string>();
  // Relies on the emptiness check above, since front() on an empty string is undefined. A relative
  // name such as photo.jpg is refused because it does not start with a slash.
  if (picked->front().front() != '/') return fail(kChosenPathNotLocal);
  return std::optional<std::string>(picked->front());
}

// The photo's own file and the picture it is exported from are its sources.
Outcome<void> check_panorama_destination(app_state::NativeState& state, const std::string& photo_id,
                                         const PreparedPanorama& prepared, const std::string& destination) {
  ExportSources sources{{prepared.path}, photo_edit::kOverwritesOriginal};
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  // An original that can not be resolved does not stop the export: the destination is then checked
  // against the prepared file alone.
  if (auto original = catalog::resolve_photo_file(*handle, photo_id)) sources.paths.push_back(*original);
  return check_save_destination(state, destination, sources);
}

// Called once the file is in place, so a failure to set its modified time is dropped and the
// export still counts as done.
void note_saved(const std::string& path) {
  (void)touch_file_modified_now(path);
  remember_saved_file(path);
}

// Prepares the photo's export file and hands it to `use` under one cache read
// hold, so a clear or prune can not take the file in between; a file an
// earlier clear took is made again.
template <class T, class F>
Outcome<T> with_prepared(app_state::NativeState& state, const std::string& photo_id, F&& use) {
  // Both this permit and `held` live until `use` has returned. A result that carries the prepared
  // path out of here must not be used to read the file, which may be gone by then.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  const photo_edit::CacheReadHeld held(read);
  auto prepared = LUMIVORA_TRY(prepare_panorama_export(state, photo_id, held));
  return use(prepared);
}

}  // namespace

Prepared prepare_panorama_export(app_state::NativeState& state, const std::string& photo_id,
                                 const photo_edit::CacheReadHeld& held) {
  auto handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  const catalog::Catalog& catalog = *handle;
  auto photo = LUMIVORA_TRY(catalog::get_photo(catalog, photo_id));
  // Checked here as well because photo_export_panorama does not call check_insta360, and a batch
  // gets here only after its folder picker has closed.
  if (photo.format != "insp") return fail(kExportIsForInsta360);
  auto edit = LUMIVORA_TRY(catalog::load_active_photo_edit(catalog, photo_id));
  // The file a share would send: an edited photo exports as edited.
  auto file = LUMIVORA_TRY(upload::resolve_share_file(state, catalog, photo, edit, held));
  return PreparedPanorama{file.path, file.file_name};
}

Answer<std::optional<std::string>> photo_export_panorama(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                         const StatePtr& state, const std::string& photo_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Made before the dialog so a photo that can not be exported is refused
  // first; the dialog waits without the cache lock, and the copy prepares
  // the file again under its own hold.
  auto prepared = run_blocking<PreparedPanorama>(host, [&] {
    return with_prepared<PreparedPanorama>(*state, photo_id, [](const PreparedPanorama& p) { return p; });
  });
  if (!prepared) return std::unexpected(std::move(prepared).error());
  // Only the name is taken from this first preparation; the path in it is no longer protected once
  // with_prepared has returned.
  const std::string name = sanitize_export_file_name(prepared->file_name, "jpg", kDefaultPanoramaStem);
  auto chosen = choose_save_path(dialogs, name);
  if (!chosen) return std::unexpected(std::move(chosen).error());
  if (!*chosen) return null_answer();
  auto copied = run_blocking<void>(host, [&] {
    return with_prepared<void>(*state, photo_id, [&](const PreparedPanorama& p) -> Outcome<void> {
      // Checked against the file of this hold, the very one about to be copied, and before
      // anything is written to the destination.
      if (auto safe = check_panorama_destination(*state, photo_id, p, **chosen); !safe) return safe;
      auto done = copy_file_into_place(p.path, **chosen);
      if (!done) return std::unexpected(done.error().prefixed("Could not save the photo: "));
      return {};
    });
  });
  if (!copied) return std::unexpected(std::move(copied).error());
  note_saved(**chosen);
  // JSON text must be UTF-8 while a path can hold other bytes, so such a path is answered in
  // altered form; note_saved above got the exact one.
  return json_answer(platform::utf8_lossy(**chosen));
}

Answer<std::optional<SavedPhotoFolder>> photo_export_panoramas(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                               const StatePtr& state,
                                                               const std::vector<std::string>& photo_ids) {
  // An empty list and 17 ids are refused, 1 and 16 pass. An id given twice counts twice.
  if (photo_ids.empty() || photo_ids.size() > kMaxPanoramaExports) return fail(kExportCountLimits);
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto checked = run_blocking<void>(host, [&]() -> Outcome<void> {
    auto handle = LUMIVORA_TRY(app_state::catalog_handle(*state));
    // One photo of another format refuses the whole batch before the picker is shown.
    for (const auto& id : photo_ids)
      if (auto ok = check_insta360(*handle, id); !ok) return ok;
    return {};
  });
  if (!checked) return std::unexpected(std::move(checked).error());
  auto folder = pick_folder(dialogs, "Export " + std::to_string(photo_ids.size()) + " exposures");
  if (!folder) return std::unexpected(std::move(folder).error());
  if (!*folder) return null_answer();
  LUMIVORA_TRY(check_save_folder(*state, **folder));

  std::vector<std::string> files;
  // Each photo takes its own cache hold, released before the next one starts. If the third of five
  // fails, the command returns that error while the first two files stay in the folder, already
  // noted as saved.
  for (const auto& id : photo_ids) {
    auto save = [&](const PreparedPanorama& p) -> Outcome<std::string> {
      const std::string name = sanitize_export_file_name(p.file_name, "jpg", kDefaultPanoramaStem);
      // The path returned here is what gets reported, not the folder plus `name`, because two
      // photos may offer the same file name.
      auto created = create_unique_file(**folder, name, copy_of_file(p.path));
      if (!created) return std::unexpected(created.error().prefixed("Could not save " + name + ": "));
      return created;
    };
    auto saved = run_blocking<std::string>(host, [&] { return with_prepared<std::string>(*state, id, save); });
    if (!saved) return std::unexpected(std::move(saved).error());
    note_saved(*saved);
    files.push_back(*saved);
  }
  return write_saved_photo_folder(**folder, files);
}

}  // namespace lumivora::commands
