#include "catalog/database.h"

#include <cctype>
#include <limits>
#include <strings.h>

namespace lumivora::catalog {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

bool only_blank(const char* tail) {
  // A trailing comment or white space is not a second statement.
  std::string_view rest(tail);
  while (!rest.empty()) {
    if (std::isspace(static_cast<unsigned char>(rest.front()))) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      auto nl = rest.find('\n');
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    } else if (rest.starts_with("/*")) {
      auto end = rest.find("*/");
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    } else if (rest.front() == ';') {
      rest.remove_prefix(1);
    } else {
      return false;
    }
  }
  return true;
}

Result<sqlite3_stmt*> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  std::string rest(tail ? std::string_view(tail, sql.data() + sql.size() - tail) : std::string_view());
  if (!only_blank(rest.c_str())) {
    sqlite3_finalize(stmt);
    return fail("Multiple statements provided");
  }
  return stmt;
}

Status bind_all(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
  int needed = sqlite3_bind_parameter_count(stmt);
  if (needed != static_cast<int>(params.size()))
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) + ", needed " +
                std::to_string(needed));
  for (int i = 0; i < needed; ++i) {
    const Value& v = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<Null>(v)) {
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Bytes>(&v)) {
      rc = sqlite3_bind_blob64(stmt, i + 1, b->data(), b->size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db));
  }
  return {};
}

// Statements kept per connection; the photo list's long text among them is the
// one whose preparing cost most.
constexpr std::size_t kCachedStatements = 64;

// A PRAGMA's compiled form may hold what it read while being prepared, so it
// is prepared afresh each time, as are texts that failed to prepare. The data
// version is read from the file header as the statement steps, and every
// photo list page asks for it.
bool worth_caching(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  if (sql == "PRAGMA data_version") return true;
  return !(sql.size() >= 6 && ::strncasecmp(sql.data(), "PRAGMA", 6) == 0);
}

}  // namespace

// A statement for the length of one call. When it ends, by any path, the
// statement is reset, so it keeps no read snapshot or lock open between calls,
// and its bindings, which point into the caller's parameters, are dropped.
class Connection::Lease {
 public:
  Lease(sqlite3_stmt* stmt, Cached* cached) : stmt_(stmt), cached_(cached) {}
  Lease(Lease&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), cached_(std::exchange(other.cached_, nullptr)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (!stmt_) return;
    if (!cached_) {
      sqlite3_finalize(stmt_);
      return;
    }
    (void)sqlite3_reset(stmt_);
    (void)sqlite3_clear_bindings(stmt_);
    cached_->busy = false;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  Cached* cached_;
};

std::int64_t capped_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(kMaxI64) ? kMaxI64 : static_cast<std::int64_t>(v);
}

// ---- Row ----

Result<int> Row::check(int i, int wanted, bool null_ok) const {
  if (i < 0 || i >= sqlite3_column_count(stmt_)) return fail("Invalid column index: " + std::to_string(i));
  int type = sqlite3_column_type(stmt_, i);
  if (type == SQLITE_NULL && null_ok) return type;
  bool ok = type == wanted || (wanted == SQLITE_FLOAT && type == SQLITE_INTEGER);
  if (!ok) {
    const char* name = sqlite3_column_name(stmt_, i);
    return fail(std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(i) +
                ", name: " + (name ? name : ""));
  }
  return type;
}

bool Row::is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

namespace {

// The column's value when `i` is one of the statement's columns, else null:
// one call for the column, then its type and bytes read from the value (the
// connection is used by one thread at a time, which is all the value needs).
// Reads that find the type they want skip check(), which then only words the
// failure.
sqlite3_value* value_at(sqlite3_stmt* stmt, int i) {
  return static_cast<unsigned>(i) < static_cast<unsigned>(sqlite3_column_count(stmt)) ? sqlite3_column_value(stmt, i)
                                                                                      : nullptr;
}

int type_of(sqlite3_value* value) { return value ? sqlite3_value_type(value) : -1; }

std::string_view text_of(sqlite3_value* value) {
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

Result<std::string_view> Row::text_view(int i) const {
  sqlite3_value* value = value_at(stmt_, i);
  if (type_of(value) != SQLITE_TEXT) return std::unexpected(check(i, SQLITE_TEXT, false).error());
  return text_of(value);
}

Result<std::optional<std::string_view>> Row::opt_text_view(int i) const {
  sqlite3_value* value = value_at(stmt_, i);
  const int type = type_of(value);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return std::unexpected(check(i, SQLITE_TEXT, true).error());
  return text_of(value);
}

Result<std::string> Row::text(int i) const { return std::string(LUMIVORA_TRY(text_view(i))); }

Result<std::optional<std::string>> Row::opt_text(int i) const {
  if (LUMIVORA_TRY(check(i, SQLITE_TEXT, true)) == SQLITE_NULL) return std::optional<std::string>();
  return text(i);
}

Result<std::int64_t> Row::i64(int i) const {
  sqlite3_value* value = value_at(stmt_, i);
  if (type_of(value) != SQLITE_INTEGER) return std::unexpected(check(i, SQLITE_INTEGER, false).error());
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<std::optional<std::int64_t>> Row::opt_i64(int i) const {
  sqlite3_value* value = value_at(stmt_, i);
  const int type = type_of(value);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return std::unexpected(check(i, SQLITE_INTEGER, true).error());
  return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

Result<double> Row::f64(int i) const {
  LUMIVORA_TRY(check(i, SQLITE_FLOAT, false));
  return sqlite3_column_double(stmt_, i);
}

Result<std::optional<double>> Row::opt_f64(int i) const {
  sqlite3_value* value = value_at(stmt_, i);
  const int type = type_of(value);
  if (type == SQLITE_NULL) return std::optional<double>();
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(check(i, SQLITE_FLOAT, true).error());
  return sqlite3_value_double(value);
}

Result<std::optional<Bytes>> Row::opt_blob(int i) const {
  if (LUMIVORA_TRY(check(i, SQLITE_BLOB, true)) == SQLITE_NULL) return std::optional<Bytes>();
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
  return std::optional<Bytes>(Bytes(p, p + n));
}

Result<bool> Row::flag(int i) const { return LUMIVORA_TRY(i64(i)) != 0; }

// ---- Connection ----

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open_with(const std::string& path, int flags, int cache_kib) {
  // SQLite's memory statistics put one process-wide mutex around every
  // allocation of every connection: readers on all cores would queue on it.
  // Nothing reads the statistics. Only possible before SQLite starts; once it
  // has (another library), the call is refused and changes nothing.
  static const bool statistics_off = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)statistics_off;
  Connection conn;
  int rc = sqlite3_open_v2(path.c_str(), &conn.db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3* db = conn.db_;
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return fail(message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  const std::string cache = "PRAGMA cache_size = -" + std::to_string(cache_kib);
  (void)sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr);
  return conn;
}

// Pages the writer keeps, in KiB. Its large reads are a scan's one pass over
// its root's rows, which for a large library (100,000 photos are about 130 MB
// of rows and indexes) no cache of tens of megabytes holds: more room would
// only keep the pages of that pass resident, not spare the next pass its
// reads. The file's pages stay in the system's cache either way.
constexpr int kWriterCachedKiB = 16384;

// Pages each reader keeps, in KiB. Any commit makes SQLite drop a reader's
// whole cache, and a photo list read after it visits most pages once: a large
// cache is then filled again page by fresh page (allocated, faulted in, cold in
// the processor's caches) for nothing. A few megabytes keep the index's upper
// pages and the small joined tables, and recycle warm buffers for the rest; a
// whole list of 50,000 read after a change took about three quarters of the
// time it took with 16 MB, and one read again with nothing changed as long.
constexpr int kReaderCachedKiB = 2048;

Result<Connection> Connection::open(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kWriterCachedKiB);
}

// The readers read through SQLite's page buffers, not a mapping of the file: a
// mapped read that meets an I/O error or a file cut short from outside ends the
// process with a signal instead of failing the one query.
Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY, kReaderCachedKiB);
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Result<Connection::Lease> Connection::lease(std::string_view sql) const {
  const std::uint64_t use = ++uses_;
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    if (found->second.busy) return Lease(LUMIVORA_TRY(prepare(db_, sql)), nullptr);
    found->second.busy = true;
    found->second.last_use = use;
    return Lease(found->second.stmt, &found->second);
  }
  sqlite3_stmt* stmt = LUMIVORA_TRY(prepare(db_, sql));
  if (!worth_caching(sql)) return Lease(stmt, nullptr);
  if (statements_.size() >= kCachedStatements) {
    // Room is made by the least recently used statement no call is stepping.
    auto oldest = statements_.end();
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
      if (!it->second.busy && (oldest == statements_.end() || it->second.last_use < oldest->second.last_use))
        oldest = it;
    }
    if (oldest == statements_.end()) return Lease(stmt, nullptr);
    sqlite3_finalize(oldest->second.stmt);
    statements_.erase(oldest);
  }
  // Element addresses survive later inserts and erases of other entries.
  auto& cached = statements_.emplace(std::string(sql), Cached{stmt, use, true}).first->second;
  return Lease(stmt, &cached);
}

Status Connection::step_rows(std::string_view sql, const Params& params,
                             const std::function<Status(const Row&)>& on_row, bool first_only) const {
  Lease stmt(LUMIVORA_TRY(lease(sql)));
  LUMIVORA_TRY(bind_all(db_, stmt.get(), params));
  Row row(stmt.get());
  for (;;) {
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return fail(last_error());
    LUMIVORA_TRY(on_row(row));
    if (first_only) return {};
  }
}

Result<std::int64_t> Connection::execute(std::string_view sql, const Params& params) const {
  Lease stmt(LUMIVORA_TRY(lease(sql)));
  LUMIVORA_TRY(bind_all(db_, stmt.get(), params));
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return fail("Execute returned results - did you mean to call query?");
  if (rc != SQLITE_DONE) return fail(last_error());
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

Status Connection::execute_batch(const std::string& sql) const {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return {};
  std::string message = error ? error : last_error();
  sqlite3_free(error);
  return fail(message);
}

Result<std::vector<std::string>> Connection::texts(std::string_view sql, const Params& params) const {
  return query_rows<std::string>(sql, params, [](const Row& r) { return r.text(0); });
}

Result<bool> Connection::exists(std::string_view sql, const Params& params) const {
  return query_row<bool>(sql, params, [](const Row& r) { return r.flag(0); });
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(const Connection& conn) {
  // On the writer the write lock is taken at the start. A transaction that
  // reads first and writes later asks for it while holding a read snapshot,
  // and then SQLite answers "database is locked" at once, without the busy
  // wait, whenever another connection holds it for a moment (a reader
  // rebuilding the WAL index takes it). The readers never write.
  const bool reads_only = sqlite3_db_readonly(conn.raw(), "main") == 1;
  LUMIVORA_TRY(conn.execute(reads_only ? "BEGIN DEFERRED" : "BEGIN IMMEDIATE"));
  return Transaction(conn);
}

Transaction::~Transaction() {
  if (open_) (void)conn_->execute_batch("ROLLBACK");
}

Status Transaction::commit() {
  auto done = conn_->execute("COMMIT");
  if (!done) {
    if (!sqlite3_get_autocommit(conn_->raw())) (void)conn_->execute_batch("ROLLBACK");
    open_ = false;
    return std::unexpected(std::move(done).error());
  }
  open_ = false;
  return {};
}

}  // namespace lumivora::catalog
