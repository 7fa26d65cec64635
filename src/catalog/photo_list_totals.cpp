#include "catalog/photo_list_totals.h"

namespace lumivora::catalog {

std::string visible_photo_condition(std::string_view row) {
  const std::string r(row);
  return r + ".available = 1 AND (" + r +
         ".root_id <> 'others' OR EXISTS(SELECT 1 FROM single_photo_sources visible_source WHERE "
         "visible_source.photo_id = " +
         r + ".id AND visible_source.remembered = 1))";
}

namespace {

constexpr const char* kTotalsTable = "photo_list_totals";

std::string added_to(const std::string& root, const std::string& when) {
  return "INSERT INTO photo_list_totals (root_id, visible) SELECT " + root + ", 1 WHERE " + when +
         " ON CONFLICT(root_id) DO UPDATE SET visible = visible + 1;\n";
}

std::string taken_from(const std::string& root, const std::string& when) {
  return "UPDATE photo_list_totals SET visible = visible - 1 WHERE root_id = " + root + " AND " + when + ";\n";
}

// An Others photo that is present: it shows exactly while its source (one at
// most, keyed by the photo) is remembered.
std::string present_others_photo(const std::string& photo_id) {
  return "EXISTS(SELECT 1 FROM photos p WHERE p.id = " + photo_id + " AND p.available = 1 AND p.root_id = 'others')";
}

// Only the columns the condition reads fire them, and only when their value
// changes: a rescan that finds its files unchanged touches none of them.
//
// A removed photo is taken off before the row goes, while its source still
// exists: the source is removed with it (cascade) after the photo row, and
// then finds no photo to take off again.
std::string schema_script() {
  return std::string(R"(
CREATE TABLE photo_list_totals (
  root_id TEXT PRIMARY KEY NOT NULL,
  visible INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER photo_list_totals_photo_added AFTER INSERT ON photos BEGIN
)") + added_to("NEW.root_id", visible_photo_condition("NEW")) +
         R"(END;
CREATE TRIGGER photo_list_totals_photo_removed BEFORE DELETE ON photos BEGIN
)" + taken_from("OLD.root_id", visible_photo_condition("OLD")) +
         R"(END;
CREATE TRIGGER photo_list_totals_photo_changed AFTER UPDATE OF available, root_id, id ON photos
WHEN OLD.available IS NOT NEW.available OR OLD.root_id IS NOT NEW.root_id OR OLD.id IS NOT NEW.id BEGIN
)" + taken_from("OLD.root_id", visible_photo_condition("OLD")) +
         added_to("NEW.root_id", visible_photo_condition("NEW")) + R"(END;
CREATE TRIGGER photo_list_totals_source_added AFTER INSERT ON single_photo_sources
WHEN NEW.remembered = 1 BEGIN
)" + added_to("'others'", present_others_photo("NEW.photo_id")) +
         R"(END;
CREATE TRIGGER photo_list_totals_source_removed AFTER DELETE ON single_photo_sources
WHEN OLD.remembered = 1 BEGIN
)" + taken_from("'others'", present_others_photo("OLD.photo_id")) +
         R"(END;
CREATE TRIGGER photo_list_totals_source_changed AFTER UPDATE OF remembered, photo_id ON single_photo_sources
WHEN OLD.remembered IS NOT NEW.remembered OR OLD.photo_id IS NOT NEW.photo_id BEGIN
)" + taken_from("'others'", "OLD.remembered = 1 AND " + present_others_photo("OLD.photo_id")) +
         added_to("'others'", "NEW.remembered = 1 AND " + present_others_photo("NEW.photo_id")) + R"(END;
INSERT INTO photo_list_totals (root_id, visible)
  SELECT p.root_id, COUNT(*) FROM photos p WHERE )" +
         visible_photo_condition("p") + " GROUP BY p.root_id;\n";
}

}  // namespace

Status add_photo_list_totals(const Connection& conn) {
  const std::string present = "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)";
  if (LUMIVORA_TRY(conn.exists(present, {std::string(kTotalsTable)}))) return {};
  // Made and counted in one transaction, so no write falls between the count
  // and the first trigger.
  auto tx = LUMIVORA_TRY(Transaction::begin(conn));
  if (LUMIVORA_TRY(conn.exists(present, {std::string(kTotalsTable)}))) return {};
  LUMIVORA_TRY(conn.execute_batch(schema_script()));
  return tx.commit();
}

Result<std::int64_t> kept_photo_total(const Connection& conn, const std::string& root_id) {
  const auto first = [](const Row& r) { return r.i64(0); };
  if (root_id.empty())
    return conn.query_row<std::int64_t>("SELECT COALESCE(SUM(visible), 0) FROM photo_list_totals", {}, first);
  return conn.query_row<std::int64_t>("SELECT COALESCE((SELECT visible FROM photo_list_totals WHERE root_id = ?1), 0)",
                                      {root_id}, first);
}

}  // namespace lumivora::catalog
