#include "catalog/photo_list.h"
#include "model_helpers/text_utilities.h"

#include <algorithm>

namespace lumivora::catalog {
namespace {

constexpr const char* kVideoFormats[] = {"mp4", "m4v", "mov", "insv", "osv"};

const char* order_for(const std::optional<std::string>& sort) {
  if (sort == "captured-desc") return "COALESCE(p.captured_at_ms, p.modified_at_ms) DESC, p.id ASC";
  if (sort == "name-asc") return "p.relative_path COLLATE NOCASE ASC, p.id ASC";
  return "p.modified_at_ms DESC, p.id ASC";
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

PhotoListStatement build_photo_list_statement(const PhotoListQuery& q) {
  std::uint32_t limit = std::clamp<std::uint32_t>(q.limit.value_or(kPhotoPageCap), 1, kPhotoPageCap);
  std::uint32_t offset = q.offset.value_or(0);
  std::vector<std::string> pieces{
      "p.available = 1",
      "(p.root_id <> 'others' OR EXISTS(SELECT 1 FROM single_photo_sources visible_source WHERE "
      "visible_source.photo_id = p.id AND visible_source.remembered = 1))"};
  Params params;
  if (q.root_id && !q.root_id->empty()) {
    pieces.emplace_back("p.root_id = ?");
    params.emplace_back(*q.root_id);
  }
  if (q.kind) {
    pieces.emplace_back("COALESCE(CASE WHEN o.file_fingerprint = p.fingerprint THEN o.kind END, p.auto_kind) = ?");
    params.emplace_back(std::string(photo_kind_name(*q.kind)));
  }
  if (q.media) {
    pieces.emplace_back(std::string("p.format ") + (*q.media == MediaKind::video ? "IN" : "NOT IN") +
                        " (?, ?, ?, ?, ?)");
    for (const char* f : kVideoFormats) params.emplace_back(std::string(f));
  }
  if (q.search) {
    auto trimmed = model_helpers::trim_unicode_whitespace(*q.search);
    if (!trimmed.empty()) {
      pieces.emplace_back("p.relative_path LIKE ? ESCAPE '\\'");
      params.emplace_back("%" + escape_like(trimmed) + "%");
    }
  }
  std::string condition;
  for (std::size_t i = 0; i < pieces.size(); ++i) condition += (i ? " AND " : "") + pieces[i];

  PhotoListStatement s;
  s.count_sql = "SELECT COUNT(*) FROM photos p LEFT JOIN photo_overrides o ON o.photo_id = p.id WHERE " + condition;
  s.page_sql = std::string("SELECT ") + kPhotoColumnsFrom + " WHERE " + condition + " ORDER BY " + order_for(q.sort) +
               " LIMIT ? OFFSET ?";
  s.params = params;
  s.page_params = std::move(params);
  s.page_params.emplace_back(std::int64_t{limit});
  s.page_params.emplace_back(std::int64_t{offset});
  s.limit = limit;
  s.offset = offset;
  return s;
}

Result<PhotoListPage> query_photos(const Catalog& catalog, const PhotoListQuery& query) {
  auto statement = build_photo_list_statement(query);
  return catalog.with_connection([&](const Connection& conn) -> Result<PhotoListPage> {
    PhotoListPage page;
    auto total = CATALOG_TRY(
        conn.query_row<std::int64_t>(statement.count_sql, statement.params, [](const Row& r) { return r.i64(0); }));
    page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, total));
    std::uint64_t after_offset = page.total > statement.offset ? page.total - statement.offset : 0;
    auto expected = static_cast<std::size_t>(std::min<std::uint64_t>(after_offset, statement.limit));
    // Each record is built once, in its place in the page: a whole list is
    // tens of megabytes, and a second copy costs as much as reading it.
    page.items = CATALOG_TRY(conn.query_rows<PhotoRecord>(
        statement.page_sql, statement.page_params,
        [](const Row& r) -> Result<PhotoRecord> {
          auto row = CATALOG_TRY(read_photo_row(r));
          photo_asset_urls(row);
          return std::move(row.record);
        },
        expected));
    return page;
  });
}

}  // namespace lumivora::catalog
