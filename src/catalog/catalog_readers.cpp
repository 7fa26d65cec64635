/*
 * Lends out locked read-only connections and opens more only under load. take() tries the open
 * readers, then open_one(), and finally waits for a busy one. New slots are added under opening_
 * and published through opened_, so take() scans them without that lock.
 */
#include "catalog/catalog_readers.h"

namespace lumivora::catalog {

CatalogReaders::CatalogReaders(std::string db_path, std::size_t most)
    : db_path_(std::move(db_path)), most_(most), slots_(std::make_unique<std::unique_ptr<Slot>[]>(most)) {}

CatalogReaders::~CatalogReaders() = default;

CatalogReaders::Slot* CatalogReaders::open_one() {
  std::lock_guard hold(opening_);
  const std::size_t count = opened_.load(std::memory_order_relaxed);
  if (count >= most_) return nullptr;
  auto conn = Connection::open_read_only(db_path_);
  if (!conn) return nullptr;  // tried again by the next read that finds every reader busy
  slots_[count] = std::make_unique<Slot>(std::move(*conn));
  Slot* slot = slots_[count].get();
  slot->mutex.lock();
  // Stored last, so a thread that sees the new count finds a finished slot, already locked for
  // this caller.
  opened_.store(count + 1, std::memory_order_release);
  return slot;
}

CatalogReaders::Slot* CatalogReaders::take() {
  std::size_t count = opened();
  const std::size_t turn = next_.fetch_add(1, std::memory_order_relaxed);
  // The start rotates to spread the load: turn 4 with three readers tries slots 1, 2 and 0.
  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = *slots_[(turn + i) % count];
    if (slot.mutex.try_lock()) return &slot;
  }
  if (Slot* fresh = open_one()) return fresh;
  // Read again because other threads may have opened readers since the scan.
  count = opened();
  if (count == 0) return nullptr;
  Slot& slot = *slots_[turn % count];
  slot.mutex.lock();
  return &slot;
}

}  // namespace lumivora::catalog
