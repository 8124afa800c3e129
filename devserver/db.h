#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vorn::devserver {

// One SQLite connection to the server's database (WAL, busy timeout), shared by the serving
// process and the admin subcommands. Not thread-safe: the server guards it with one mutex.
class Db {
 public:
  static Result<Db> open(const std::filesystem::path& file);

  Status exec(const char* sql);
  sqlite3* get() const { return db_.get(); }
  AppError error() const;
  std::int64_t changes() const { return sqlite3_changes64(db_.get()); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement with positional bindings (1-based) and column readers (0-based).
class Stmt {
 public:
  static Result<Stmt> prepare(Db& db, std::string_view sql);

  // Makes the statement ready for another run with fresh bindings.
  Stmt& reset();

  Stmt& bind(int i, std::string_view text);
  Stmt& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Stmt& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Stmt& bind(int i, const std::optional<std::string>& text);
  Stmt& bind(int i, std::optional<double> v);
  Stmt& bindNull(int i);

  // True with a row, false when done.
  Result<bool> step();
  Status run();

  std::string text(int col) const;
  std::optional<std::string> optText(int col) const;
  std::int64_t int64(int col) const;
  std::optional<double> optReal(int col) const;
  bool isNull(int col) const;
  bool isReal(int col) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_ = nullptr;
  int bindError_ = SQLITE_OK;
};

// BEGIN IMMEDIATE, rolled back in the destructor unless committed: writers take the lock up
// front so two processes never deadlock on an upgrade.
class Tx {
 public:
  static Result<Tx> begin(Db& db);
  Tx(Tx&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Tx& operator=(Tx&&) = delete;
  ~Tx();
  Status commit();

 private:
  explicit Tx(Db* db) : db_(db) {}
  Db* db_;
};

}  // namespace vorn::devserver
