#pragma once
#include <ctime>
// The photo catalog "library.sqlite3": its handle, opening and whole-database
// operations. Every operation takes the handle and holds its lock for its
// database work only.
#include <memory>
#include <string>

#include "catalog/catalog_readers.h"
#include "catalog/database.h"
#include "catalog/photo_list_memo.h"

namespace lumivora::catalog {

struct Catalog {
  std::string db_path;
  std::string cache_dir;
  std::string edit_assets_dir;
  // When this start opened the catalog (the coarse clock the kernel stamps
  // files with): hidden cache files last written before it are leftovers.
  struct timespec opened_at {};
  std::unique_ptr<CatalogLock> connection;
  // Read and written only under the connection's lock.
  mutable PhotoListMemo photo_list_memo;
  // None for a catalog read through its writer alone: reads then take the lock.
  std::unique_ptr<CatalogReaders> readers;

  template <class F>
  auto with_connection(F&& work) const {
    return connection->with(std::forward<F>(work));
  }
  // Work that only reads and may see the last commit: `work(conn, memo)`
  // with what the photo list keeps for that connection.
  template <class F>
  auto with_reading(F&& work) const {
    auto on_writer = [&] {
      return connection->with([&](const Connection& conn) { return work(conn, photo_list_memo); });
    };
    if (!readers) return on_writer();
    return readers->with(std::forward<F>(work), on_writer);
  }
  template <class F>
  auto with_reader(F&& work) const {
    return with_reading([&](const Connection& conn, PhotoListMemo&) { return work(conn); });
  }
};

inline constexpr const char* kOthersRootId = "others";
inline constexpr const char* kOthersRootPath = "lumivora-virtual://others";

// "library.sqlite3" in the application's data folder and the derivative cache
// folder "photos" in its cache folder ($XDG_DATA_HOME and $XDG_CACHE_HOME under
// the application identifier).
struct CatalogLocation {
  std::string db_path;
  std::string cache_dir;
};
Result<CatalogLocation> default_catalog_location();

// Creates the folders, opens the connection, brings the schema up to date and
// runs the start-up repairs. `db_path` is "library.sqlite3" in the data folder,
// `cache_dir` the folder "photos" in the cache folder.
Result<std::shared_ptr<Catalog>> init_catalog(const std::string& db_path, const std::string& cache_dir);

// Creation batch, column probes and the transfer-table rebuild. Holds the lock.
Status migrate_schema(const Catalog& catalog);
Status fail_interrupted_transfers(const Catalog& catalog);
Status checkpoint_catalog(const Catalog& catalog);

}  // namespace lumivora::catalog
