#pragma once
// The catalog's access layer over its one SQLite connection: bound statements,
// typed row reads with the catalog's failure texts, transactions that roll back
// on every early end, and the lock that becomes poisoned when work fails
// abnormally inside it.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::catalog {

template <class T>
using Result = Outcome<T>;
using Status = Outcome<void>;
using models::fail;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kNoRows = "Query returned no rows";

// A value bound to a statement parameter. Texts and blobs are copied so a
// parameter list may be built from temporaries.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};
using Value = std::variant<Null, std::int64_t, double, std::string, Bytes>;

inline Value text_or_null(const std::optional<std::string>& v) { return v ? Value(*v) : Value(Null{}); }
inline Value int_or_null(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(Null{}); }
inline Value real_or_null(const std::optional<double>& v) { return v ? Value(*v) : Value(Null{}); }
inline Value blob_or_null(const std::optional<Bytes>& v) { return v ? Value(*v) : Value(Null{}); }
inline Value flag(bool v) { return Value(std::int64_t{v ? 1 : 0}); }
// Unsigned quantities are stored signed, capped at the largest signed value.
std::int64_t capped_i64(std::uint64_t v);

using Params = std::vector<Value>;

// One row of a running statement, read by column position.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Result<std::string> text(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  // The column's own bytes, valid until the statement steps again.
  Result<std::string_view> text_view(int i) const;
  Result<std::optional<std::string_view>> opt_text_view(int i) const;
  Result<std::int64_t> i64(int i) const;
  Result<std::optional<std::int64_t>> opt_i64(int i) const;
  Result<double> f64(int i) const;
  Result<std::optional<double>> opt_f64(int i) const;
  Result<std::optional<Bytes>> opt_blob(int i) const;
  Result<bool> flag(int i) const;  // an integer; true when not 0
  bool is_null(int i) const;

 private:
  Result<int> check(int i, int wanted, bool null_ok) const;
  sqlite3_stmt* stmt_;
};

template <class T>
using RowReader = std::function<Result<T>(const Row&)>;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        statements_(std::move(other.statements_)),
        uses_(std::exchange(other.uses_, 0)) {}

  static Result<Connection> open(const std::string& path);
  // A connection that only reads (the catalog's readers).
  static Result<Connection> open_read_only(const std::string& path);
  sqlite3* raw() const { return db_; }

  // Runs one change statement to completion; gives the number of rows changed.
  Result<std::int64_t> execute(std::string_view sql, const Params& params = {}) const;
  // Several statements in one text, without a transaction.
  Status execute_batch(const std::string& sql) const;

  // A single-row query that accepts the absence of a row.
  template <class T>
  Result<std::optional<T>> query_optional(std::string_view sql, const Params& params, const RowReader<T>& read) const {
    std::optional<Result<T>> first;
    auto status = step_rows(
        sql, params,
        [&](const Row& row) -> Status {
          first = read(row);
          return {};
        },
        true);
    LUMIVORA_TRY(status);
    if (!first) return std::optional<T>();
    if (!*first) return std::unexpected(std::move(*first).error());
    return std::optional<T>(std::move(**first));
  }
  // A single-row query; no row fails with kNoRows.
  template <class T>
  Result<T> query_row(std::string_view sql, const Params& params, const RowReader<T>& read) const {
    auto row = query_optional<T>(sql, params, read);
    auto found = LUMIVORA_TRY(std::move(row));
    if (!found) return fail(kNoRows);
    return std::move(*found);
  }
  template <class T>
  Result<std::vector<T>> query_rows(std::string_view sql, const Params& params, const RowReader<T>& read,
                                    std::size_t expected_rows = 0) const {
    std::vector<T> rows;
    rows.reserve(expected_rows);
    auto status = step_rows(
        sql, params,
        [&](const Row& row) -> Status {
          rows.push_back(LUMIVORA_TRY(read(row)));
          return {};
        },
        false);
    LUMIVORA_TRY(status);
    return rows;
  }

  // Calls `on_row` for each row as the statement steps; its failure ends the walk.
  Status for_each_row(std::string_view sql, const Params& params,
                      const std::function<Status(const Row&)>& on_row) const {
    return step_rows(sql, params, on_row, false);
  }

  // Convenience readers for the first column.
  Result<std::vector<std::string>> texts(std::string_view sql, const Params& params) const;
  Result<bool> exists(std::string_view sql, const Params& params) const;

  std::string last_error() const;

 private:
  // A prepared statement kept for the next call with the same text. `busy`
  // while a call steps it: a call nested inside (a row reader querying again)
  // then prepares a statement of its own.
  struct Cached {
    sqlite3_stmt* stmt;
    std::uint64_t last_use;
    bool busy;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  class Lease;

  static Result<Connection> open_with(const std::string& path, int flags, int cache_kib);
  Result<Lease> lease(std::string_view sql) const;
  Status step_rows(std::string_view sql, const Params& params, const std::function<Status(const Row&)>& on_row,
                   bool first_only) const;
  sqlite3* db_ = nullptr;
  // Needs no lock of its own: a connection serves one call chain at a time
  // (the writer under the catalog lock, each reader under its slot's mutex).
  mutable std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> statements_;
  mutable std::uint64_t uses_ = 0;
};

// A transaction, immediate on a connection that can write (its write lock is
// waited for like any other busy lock); rolls back unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(const Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(const Connection& conn) : conn_(&conn), open_(true) {}
  const Connection* conn_;
  bool open_;
};

// The poisoned lock's refusal, of kind PoisonedLock where the answer carries a kind.
template <class E>
E poisoned_lock_failure() {
  if constexpr (std::is_same_v<E, models::Failure>)
    return models::Failure(models::FailureKind::PoisonedLock, kPoisonedLock);
  else return E(kPoisonedLock);
}

// The catalog lock around the connection. Work that throws while holding it
// poisons it for the rest of the process; every later use then fails at once.
class CatalogLock {
 public:
  explicit CatalogLock(Connection conn) : conn_(std::move(conn)) {}

  template <class F>
  auto with(F&& work) -> std::invoke_result_t<F, const Connection&> {
    using R = std::invoke_result_t<F, const Connection&>;
    std::lock_guard guard(mutex_);
    if (poisoned_) return R(std::unexpect, poisoned_lock_failure<typename R::error_type>());
    const CountedWrites counted(*this);
    try {
      return std::forward<F>(work)(std::as_const(conn_));
    } catch (const std::exception& e) {
      poisoned_ = true;
      return R(std::unexpect, std::string(e.what()));
    } catch (...) {
      poisoned_ = true;
      return R(std::unexpect, poisoned_lock_failure<typename R::error_type>());
    }
  }
  bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }
  // Pieces of work that changed rows, counted once each is over (committed or
  // not): what was read before the count moved may be out of date.
  std::uint64_t writes() const { return writes_.load(std::memory_order_acquire); }

 private:
  struct CountedWrites {
    CatalogLock& lock;
    const sqlite3_int64 before;
    explicit CountedWrites(CatalogLock& l) : lock(l), before(sqlite3_total_changes64(l.conn_.raw())) {}
    ~CountedWrites() {
      if (sqlite3_total_changes64(lock.conn_.raw()) != before) lock.writes_.fetch_add(1, std::memory_order_release);
    }
  };
  std::atomic<std::uint64_t> writes_{0};
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  Connection conn_;
};

}  // namespace lumivora::catalog
