#pragma once
// Read-only connections beside the catalog's one writer. Under WAL a reader
// sees the last commit without waiting for the writer's lock, so lookups and
// photo lists from many requests at once run side by side, and a long scan
// transaction delays none of them. A reader is opened the first time every
// open one is busy: a start opens none, and a library read by one page at a
// time keeps one reader's descriptors and page cache, not one per core.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "catalog/database.h"
#include "catalog/photo_list_memo.h"

namespace lumivora::catalog {

class CatalogReaders {
 public:
  // At most `most` connections to the catalog file, none opened yet.
  CatalogReaders(std::string db_path, std::size_t most);
  ~CatalogReaders();
  CatalogReaders(const CatalogReaders&) = delete;
  CatalogReaders& operator=(const CatalogReaders&) = delete;

  // Runs `work(conn, memo)` on a free reader (opening one, or waiting for one
  // when all are busy and no more may open); `memo` is what the photo list
  // keeps for that reader. Runs `without_reader()` instead when no reader
  // could be opened at all.
  template <class F, class G>
  auto with(F&& work, G&& without_reader) -> std::invoke_result_t<F, const Connection&, PhotoListMemo&> {
    using R = std::invoke_result_t<F, const Connection&, PhotoListMemo&>;
    Slot* slot = take();
    if (!slot) return std::forward<G>(without_reader)();
    std::unique_lock guard(slot->mutex, std::adopt_lock);
    try {
      return std::forward<F>(work)(std::as_const(slot->conn), slot->memo);
    } catch (const std::exception& e) {
      return R(std::unexpect, std::string(e.what()));
    } catch (...) {
      return R(std::unexpect, std::string("The catalog could not be read"));
    }
  }

  // The readers opened so far.
  std::size_t opened() const { return opened_.load(std::memory_order_acquire); }

 private:
  struct Slot {
    explicit Slot(Connection opened) : conn(std::move(opened)) {}
    std::mutex mutex;
    Connection conn;
    PhotoListMemo memo;
  };
  Slot* take();      // the slot locked; null when none is open and none opens
  Slot* open_one();  // a new slot, locked; null when no more may or can open

  const std::string db_path_;
  const std::size_t most_;
  // Filled in order up to most_; an entry below opened_ never changes.
  std::unique_ptr<std::unique_ptr<Slot>[]> slots_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> next_{0};
  std::mutex opening_;
};

}  // namespace lumivora::catalog
