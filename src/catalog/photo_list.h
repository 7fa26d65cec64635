#pragma once
// The filtered, sorted and paged photo list of the library view.
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/photo_record.h"
#include "json/json.h"

namespace lumivora::catalog {

using models::PhotoListQuery;

struct PhotoListPage {
  std::vector<PhotoRecord> items;
  std::uint64_t total = 0;

  static constexpr auto json_record() {
    using P = PhotoListPage;
    return json::record<P>("PhotoListPage", json::field("items", &P::items), json::field("total", &P::total));
  }
};

inline constexpr std::uint32_t kPhotoPageCap = 50000;

Result<PhotoListPage> query_photos(const Catalog& catalog, const PhotoListQuery& query);
// The same page as the photo list command's reply, {"items":[...],"total":n}
// byte for byte as the records of query_photos write, written while the rows
// are read: no list of records is built.
Result<std::string> query_photos_json(const Catalog& catalog, const PhotoListQuery& query);

// The SQL pieces of a query, exposed so the page statement can be measured on
// its own: the condition with its parameters, the order and the page size.
struct PhotoListStatement {
  std::string count_sql;
  std::string page_sql;
  Params params;       // the condition parameters
  Params page_params;  // the condition parameters, then limit and offset
  std::uint32_t limit = kPhotoPageCap;
  std::uint32_t offset = 0;
  // Filtered by nothing but the root (or nothing): the total is the one the
  // catalog keeps, of this root or of all when empty. None when it is counted.
  std::optional<std::string> kept_total_root;
};
PhotoListStatement build_photo_list_statement(const PhotoListQuery& query);
// "\", "%" and "_" made literal for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace lumivora::catalog
