#include "catalog/catalog_readers.h"

namespace lumivora::catalog {

Result<std::unique_ptr<CatalogReaders>> CatalogReaders::open(const std::string& db_path, std::size_t count) {
  auto readers = std::make_unique<CatalogReaders>();
  std::string failure;
  for (std::size_t i = 0; i < count; ++i) {
    auto conn = Connection::open_read_only(db_path);
    if (!conn) {
      failure = conn.error();
      break;
    }
    readers->slots_.push_back(std::make_unique<Slot>(std::move(*conn)));
  }
  if (readers->slots_.empty()) return std::unexpected(failure);
  return readers;
}

CatalogReaders::Slot& CatalogReaders::take() {
  const std::size_t first = next_.fetch_add(1, std::memory_order_relaxed) % slots_.size();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[(first + i) % slots_.size()];
    if (slot.mutex.try_lock()) return slot;
  }
  Slot& slot = *slots_[first];
  slot.mutex.lock();
  return slot;
}

}  // namespace lumivora::catalog
