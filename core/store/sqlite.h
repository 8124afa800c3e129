#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vorn::sql {

// Owner of one sqlite3 connection. Movable, not copyable.
class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Opens with the given flags; extended result codes on, busy timeout in ms.
  static Result<Database> open(const std::filesystem::path& file, int flags, int busyTimeoutMs);

  sqlite3* get() const { return db_.get(); }
  AppError error() const;
  // Runs a batch of statements, each committing by itself.
  Status exec(const char* sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const { return sqlite3_changes64(db_.get()); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// Owner of one prepared statement, reset (and its bindings cleared) before each use.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  static Result<Statement> prepare(const Database& db, std::string_view sql);

  // Resets the statement for a new run.
  Statement& reset();
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::optional<double> value);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bindNull(int index);

  // Advances: true with a row, false when done, or the database's error.
  Result<bool> step();
  // Runs a statement that returns no rows.
  Status run();

  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::int64_t int64(int col) const;
  std::optional<double> optReal(int col) const;
  bool isNull(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
  bool isReal(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_FLOAT; }

  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_ = nullptr;
  // First binding failure since the last reset, reported by the next step.
  int bindError_ = SQLITE_OK;
};

// BEGIN, COMMIT and ROLLBACK prepared once, for a connection's frequent short transactions:
// parsing them anew each time costs about as much as one small statement.
struct TransactionStatements {
  Statement begin, commit, rollback;

  static Result<TransactionStatements> prepare(const Database& db);
};

// A transaction that rolls back in its destructor unless committed.
class Transaction {
 public:
  // BEGIN (deferred): the write lock is taken by the first write.
  static Result<Transaction> begin(const Database& db);
  // The same, through statements prepared once; they must outlive the transaction.
  static Result<Transaction> begin(TransactionStatements& statements);
  // BEGIN IMMEDIATE: the write lock is taken at once, so two processes sharing a file never
  // deadlock on a lock upgrade.
  static Result<Transaction> beginImmediate(const Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_), prepared_(other.prepared_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  static Result<Transaction> start(const Database& db, const char* sql);
  explicit Transaction(sqlite3* db, TransactionStatements* prepared = nullptr) : db_(db), prepared_(prepared) {}
  sqlite3* db_;
  TransactionStatements* prepared_;
};

}  // namespace vorn::sql
