#include "catalog/photo_list.h"
#include "catalog/photo_list_totals.h"
#include "catalog/stored_words.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <charconv>
#include <variant>

#include "platform/large_buffer.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kVideoFormats[] = {"mp4", "m4v", "mov", "insv", "osv"};

// Each order has an index of the same terms (migrate_schema): a page reads its
// rows in order and stops, so an order changed here needs its index changed.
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
  std::vector<std::string> pieces{visible_photo_condition("p")};
  Params params;
  bool counted = false;  // a kind, media or search filter: the catalog keeps totals per root only
  if (q.root_id && !q.root_id->empty()) {
    pieces.emplace_back("p.root_id = ?");
    params.emplace_back(*q.root_id);
  }
  if (q.kind) {
    counted = true;
    pieces.emplace_back("COALESCE(CASE WHEN o.file_fingerprint = p.fingerprint THEN o.kind END, p.auto_kind) = ?");
    params.emplace_back(std::string(photo_kind_name(*q.kind)));
  }
  if (q.media) {
    counted = true;
    pieces.emplace_back(std::string("p.format ") + (*q.media == MediaKind::video ? "IN" : "NOT IN") +
                        " (?, ?, ?, ?, ?)");
    for (const char* f : kVideoFormats) params.emplace_back(std::string(f));
  }
  if (q.search) {
    auto trimmed = platform::trim_unicode_whitespace(*q.search);
    if (!trimmed.empty()) {
      counted = true;
      pieces.emplace_back("p.relative_path LIKE ? ESCAPE '\\'");
      params.emplace_back("%" + escape_like(trimmed) + "%");
    }
  }
  std::string condition;
  for (std::size_t i = 0; i < pieces.size(); ++i) condition += (i ? " AND " : "") + pieces[i];

  PhotoListStatement s;
  if (!counted) s.kept_total_root = q.root_id.value_or("");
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

namespace {

// The rows the page holds, and their count over all pages.
struct PageSize {
  std::uint64_t total = 0;
  std::size_t rows = 0;
};

// A statement text with the texts bound to it (every condition parameter is
// a text), each after its length: the filter of a total, with the page's
// order, size and place the key of a reply.
std::string key_of(const std::string& sql, const PhotoListStatement& statement) {
  std::string key = sql;
  for (const Value& param : statement.params) {
    const std::string& text = std::get<std::string>(param);
    key.append("\n").append(std::to_string(text.size())).append(":").append(text);
  }
  return key;
}

std::string page_key_of(const PhotoListStatement& statement) {
  return key_of(statement.page_sql, statement)
      .append("\n")
      .append(std::to_string(statement.limit))
      .append(",")
      .append(std::to_string(statement.offset));
}

// Inside the page's read transaction, after the memo followed the rows: a
// total kept by the catalog is read; any other is counted only when the rows
// changed since it was last counted for this filter.
Result<std::uint64_t> total_of(PhotoListMemo& memo, const Connection& conn, const PhotoListStatement& statement) {
  if (statement.kept_total_root) {
    const auto kept = LUMIVORA_TRY(kept_photo_total(conn, *statement.kept_total_root));
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, kept));
  }
  const std::string filter = key_of(statement.count_sql, statement);
  auto kept = memo.total(filter);
  if (!kept) {
    auto counted = LUMIVORA_TRY(
        conn.query_row<std::int64_t>(statement.count_sql, statement.params, [](const Row& r) { return r.i64(0); }));
    kept = static_cast<std::uint64_t>(std::max<std::int64_t>(0, counted));
    memo.keep_total(filter, *kept);
  }
  return *kept;
}

Result<PageSize> page_size(PhotoListMemo& memo, const Connection& conn, const PhotoListStatement& statement) {
  PageSize size;
  size.total = LUMIVORA_TRY(total_of(memo, conn, statement));
  std::uint64_t after_offset = size.total > statement.offset ? size.total - statement.offset : 0;
  size.rows = static_cast<std::size_t>(std::min<std::uint64_t>(after_offset, statement.limit));
  return size;
}

// The reply {"items":[...],"total":n}, written while the rows are read.
Result<std::string> write_page(const Connection& conn, const PhotoListStatement& statement, const PageSize& size) {
  std::string out = "{\"items\":[";
  // Each record written from its row's columns as the row arrives; the
  // reply is the only thing that grows.
  PhotoJsonWriter writer;
  std::size_t written = 0, advised = 0;
  LUMIVORA_TRY(conn.for_each_row(statement.page_sql, statement.page_params, [&](const Row& r) -> Status {
    const auto columns = LUMIVORA_TRY(read_photo_columns(r));
    const std::size_t start = out.size();
    if (written++ > 0) out += ',';
    writer.append(out, columns);
    // Room for the rest at the first row's size and a quarter more: a
    // whole list is tens of megabytes, and each doubling copies it. A
    // large reply is written into a kept buffer (the front door hands it
    // back once sent); fresh room is asked for in huge pages, faulting
    // page by page costs more than writing it.
    if (written == 1 && size.rows > 1) {
      auto room = platform::large_buffer(out.size() + (out.size() - start + 1) * (size.rows - 1) * 5 / 4 + 64);
      room.append(out);
      out.swap(room);
    }
    if (out.capacity() != advised) {
      advised = out.capacity();
      platform::advise_huge_pages(out.data() + out.size(), advised - out.size());
    }
    return {};
  }));
  out += "],\"total\":";
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size.total);
  (void)ec;
  out.append(digits, end);
  out += '}';
  return out;
}

}  // namespace

Result<PhotoListPage> query_photos(const Catalog& catalog, const PhotoListQuery& query) {
  auto statement = build_photo_list_statement(query);
  return catalog.with_reading([&](const Connection& conn, PhotoListMemo& memo) -> Result<PhotoListPage> {
    auto reading = LUMIVORA_TRY(Transaction::begin(conn));
    memo.follow(conn);
    PhotoListPage page;
    const auto size = LUMIVORA_TRY(page_size(memo, conn, statement));
    page.total = size.total;
    // Each record is built once, in its place in the page: a whole list is
    // tens of megabytes, and a second copy costs as much as reading it.
    page.items = LUMIVORA_TRY(conn.query_rows<PhotoRecord>(
        statement.page_sql, statement.page_params,
        [](const Row& r) -> Result<PhotoRecord> {
          auto row = LUMIVORA_TRY(read_photo_row(r));
          photo_asset_urls(row);
          return std::move(row.record);
        },
        size.rows));
    LUMIVORA_TRY(reading.commit());
    return page;
  });
}

Result<std::string> query_photos_json(const Catalog& catalog, const PhotoListQuery& query) {
  auto statement = build_photo_list_statement(query);
  return catalog.with_reading([&](const Connection& conn, PhotoListMemo& memo) -> Result<std::string> {
    auto reading = LUMIVORA_TRY(Transaction::begin(conn));
    memo.follow(conn);
    // Many clients asking for the same page while nothing changes (the grid
    // on every window, a list refreshed on each event) read its rows once.
    const std::string key = page_key_of(statement);
    if (const std::string* kept = memo.reply(key)) {
      std::string reply = *kept;
      LUMIVORA_TRY(reading.commit());
      return reply;
    }
    const auto size = LUMIVORA_TRY(page_size(memo, conn, statement));
    auto reply = LUMIVORA_TRY(write_page(conn, statement, size));
    LUMIVORA_TRY(reading.commit());
    memo.keep_reply(key, reply);
    return reply;
  });
}

}  // namespace lumivora::catalog
