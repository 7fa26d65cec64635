/*
 * Clears edit assets that no longer belong to a current photo, first as rows and then as files.
 * One transaction collects the keys of the rows to drop, deletes those rows and reads the keys
 * that remain. Files are touched once it has succeeded, so a failure in the database step removes
 * nothing from disk. The remaining keys are then the keep list for a sweep of the edit-assets
 * folder, which also catches files no row names.
 */
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/derivatives.h"
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"
#include "platform/text_encoding.h"

namespace lumivora::catalog {
namespace {

// Deletes the plain files of the folder whose names no row keeps.
Status sweep_stray_files(const std::string& folder, const std::set<std::string>& keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(std::strerror(errno));
  Status status;
  for (;;) {
    // readdir returns null both at the end and on failure; errno, cleared first, tells them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) status = fail(std::strerror(errno));
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !platform::is_valid_utf8(name) || keep.count(name)) continue;
    std::string path = join_path(folder, name);
    if (is_regular_file(path)) ::unlink(path.c_str());
  }
  ::closedir(dir);
  return status;
}

}  // namespace

Status catalog_collect_edit_asset_garbage(const Catalog& catalog) {
  std::vector<std::string> garbage;
  std::set<std::string> remaining;
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // Staged rows count as garbage whichever session holds them, so an edit still open loses its
    // staged assets. The delete below must select the same rows, or files and rows would drift
    // apart.
    garbage = LUMIVORA_TRY(
        conn.texts("SELECT a.relative_key FROM photo_edit_assets a LEFT JOIN photos p ON p.id = a.photo_id "
                   "WHERE a.committed = 0 OR p.id IS NULL OR a.source_fingerprint != p.fingerprint",
                   {}));
    LUMIVORA_TRY(
        conn.execute("DELETE FROM photo_edit_assets WHERE committed = 0 OR photo_id NOT IN (SELECT id FROM photos) "
                     "OR source_fingerprint != (SELECT fingerprint FROM photos WHERE id = photo_id)"));
    for (auto& key : LUMIVORA_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets", {})))
      remaining.insert(std::move(key));
    return tx.commit();
  }));
  delete_edit_asset_files(catalog, std::move(garbage));
  return sweep_stray_files(catalog.edit_assets_dir, remaining);
}

}  // namespace lumivora::catalog
