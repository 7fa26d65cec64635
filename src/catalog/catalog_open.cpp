#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "catalog/catalog.h"
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"
#include "catalog/library_roots.h"
#include "catalog/standalone_sources.h"
#include "platform/known_folders.h"

namespace lumivora::catalog {
namespace {

Status create_folders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Result<Connection> open_connection(const std::string& db_path) {
  auto conn = LUMIVORA_TRY(Connection::open(db_path));
  LUMIVORA_TRY(conn.execute_batch("PRAGMA foreign_keys = 'ON'"));
  LUMIVORA_TRY(conn.execute_batch("PRAGMA journal_mode = 'WAL'"));
  // Under WAL, NORMAL keeps the file consistent after a crash and spares a
  // flush per commit; a rescan commits once per unchanged file.
  LUMIVORA_TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
  return conn;
}

}  // namespace

Result<CatalogLocation> default_catalog_location() {
  auto folders = LUMIVORA_TRY(platform::known_folders());
  return CatalogLocation{join_path(folders.app_data, "library.sqlite3"), join_path(folders.local_app_data, "photos")};
}

Result<std::shared_ptr<Catalog>> init_catalog(const std::string& db_path, const std::string& cache_dir) {
  std::string parent = parent_folder(db_path);
  if (!parent.empty()) LUMIVORA_TRY(create_folders(parent));
  LUMIVORA_TRY(create_folders(cache_dir));
  std::string edit_assets_dir = join_path(parent.empty() ? "." : parent, "edit-assets");
  LUMIVORA_TRY(create_folders(edit_assets_dir));

  auto catalog = std::make_shared<Catalog>();
  catalog->db_path = db_path;
  catalog->cache_dir = cache_dir;
  catalog->edit_assets_dir = edit_assets_dir;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &catalog->opened_at);
  catalog->connection = std::make_unique<CatalogLock>(LUMIVORA_TRY(open_connection(db_path)));

  LUMIVORA_TRY(migrate_schema(*catalog));
  LUMIVORA_TRY(ensure_others_root(*catalog));
  LUMIVORA_TRY(catalog_collect_edit_asset_garbage(*catalog));
  LUMIVORA_TRY(fail_interrupted_transfers(*catalog));
  LUMIVORA_TRY(prune_transient_photos(*catalog, std::nullopt));
  // Opened as reads need them, once the schema is settled. Up to one per
  // core: a photo list is CPU work in SQLite, and fewer readers than cores
  // leave requests queued for a reader while cores idle.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  catalog->readers = std::make_unique<CatalogReaders>(db_path, std::clamp<std::size_t>(cores, 2, 16));
  return catalog;
}

}  // namespace lumivora::catalog
