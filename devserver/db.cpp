#include "devserver/db.h"

namespace vorn::devserver {

namespace {

AppError sqliteError(sqlite3* db) { return AppError::fromSqlite(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Result<Db> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db;
  db.db_.reset(raw);
  if (rc != SQLITE_OK) return fail(sqliteError(raw));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  RETURN_IF_ERROR(db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
  return db;
}

Status Db::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown error";
    sqlite3_free(msg);
    return fail(AppError::fromSqlite(text));
  }
  return ok();
}

AppError Db::error() const { return sqliteError(db_.get()); }

Result<Stmt> Stmt::prepare(Db& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return fail(db.error());
  }
  Stmt s;
  s.stmt_.reset(raw);
  s.db_ = db.get();
  return s;
}

Stmt& Stmt::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bindError_ = SQLITE_OK;
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_.get(), i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  const int rc = sqlite3_bind_int64(stmt_.get(), i, v);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Stmt& Stmt::bind(int i, const std::optional<std::string>& text) { return text ? bind(i, *text) : bindNull(i); }

Stmt& Stmt::bind(int i, std::optional<double> v) {
  if (!v) return bindNull(i);
  const int rc = sqlite3_bind_double(stmt_.get(), i, *v);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Stmt& Stmt::bindNull(int i) {
  const int rc = sqlite3_bind_null(stmt_.get(), i);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Result<bool> Stmt::step() {
  if (bindError_ != SQLITE_OK) return fail(AppError::fromSqlite(sqlite3_errstr(bindError_)));
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError(db_));
}

Status Stmt::run() {
  ASSIGN_OR_RETURN(bool row, step());
  (void)row;
  return ok();
}

std::string Stmt::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_.get(), col);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_.get(), col)) : std::string();
}

std::optional<std::string> Stmt::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

std::optional<double> Stmt::optReal(int col) const {
  if (isNull(col)) return std::nullopt;
  return sqlite3_column_double(stmt_.get(), col);
}

bool Stmt::isNull(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }

bool Stmt::isReal(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_FLOAT; }

Result<Tx> Tx::begin(Db& db) {
  RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  return Tx(&db);
}

Tx::~Tx() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Status Tx::commit() {
  RETURN_IF_ERROR(db_->exec("COMMIT"));
  db_ = nullptr;
  return ok();
}

}  // namespace vorn::devserver
