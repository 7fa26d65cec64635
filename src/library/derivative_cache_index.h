#pragma once
// Which derivative file answers a photo's picture, kept while the catalog is
// not written: the first request resolves it through the catalog (making the
// file when missing), later ones open the file at once, without a query or a
// hand-off. Any row the catalog's writer changes sets every kept file aside;
// a file that is gone sends its request back to the catalog.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumivora::catalog {
struct Catalog;
}

namespace lumivora::library {

class DerivativeIndex {
 public:
  // A library of many photos keeps its most asked ones: past this the index starts again.
  static constexpr std::size_t kMostKept = 16384;

  // The writes `catalog` has had: read before a lookup whose answer is kept.
  static std::uint64_t writes_of(const catalog::Catalog& catalog);

  // The file kept for the photo's variant, while `catalog` has not been written since.
  std::optional<std::string> find(const std::shared_ptr<catalog::Catalog>& catalog, std::string_view variant,
                                  std::string_view photo_id) const;
  // Keeps `path` as the variant's file, read from `catalog` after `writes` writes.
  void keep(const std::shared_ptr<catalog::Catalog>& catalog, std::uint64_t writes, std::string_view variant,
            std::string_view photo_id, std::string path);

 private:
  bool follows(const std::shared_ptr<catalog::Catalog>& catalog) const;

  mutable std::shared_mutex mutex_;
  std::weak_ptr<catalog::Catalog> catalog_;  // never reused while held, unlike an address
  std::uint64_t writes_ = 0;
  std::unordered_map<std::string, std::string> paths_;  // variant + "/" + photo id -> file
};

}  // namespace lumivora::library
