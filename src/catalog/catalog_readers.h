#pragma once
// Read-only connections beside the catalog's one writer. Under WAL a reader
// sees the last commit without waiting for the writer's lock, so lookups and
// photo lists from many requests at once run side by side, and a long scan
// transaction delays none of them.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "catalog/photo_list_memo.h"

namespace lumivora::catalog {

class CatalogReaders {
 public:
  // `count` connections to the catalog file; fails when none opens.
  static Result<std::unique_ptr<CatalogReaders>> open(const std::string& db_path, std::size_t count);

  // Runs `work(conn, memo)` on a free reader (waiting for one when all are
  // busy); `memo` is what the photo list keeps for that reader.
  template <class F>
  auto with(F&& work) -> std::invoke_result_t<F, const Connection&, PhotoListMemo&> {
    using R = std::invoke_result_t<F, const Connection&, PhotoListMemo&>;
    Slot& slot = take();
    std::unique_lock guard(slot.mutex, std::adopt_lock);
    try {
      return std::forward<F>(work)(std::as_const(slot.conn), slot.memo);
    } catch (const std::exception& e) {
      return R(std::unexpect, std::string(e.what()));
    } catch (...) {
      return R(std::unexpect, std::string("The catalog could not be read"));
    }
  }

 private:
  struct Slot {
    explicit Slot(Connection opened) : conn(std::move(opened)) {}
    std::mutex mutex;
    Connection conn;
    PhotoListMemo memo;
  };
  Slot& take();  // returns the slot locked

  std::vector<std::unique_ptr<Slot>> slots_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace lumivora::catalog
