#include "core/store/sqlite.h"

namespace vorn::sql {

namespace {
AppError errorOf(sqlite3* db, int rc) {
  if (db) return AppError::fromSqlite(sqlite3_errmsg(db));
  return AppError::fromSqlite(sqlite3_errstr(rc));
}
}  // namespace

Result<Database> Database::open(const std::filesystem::path& file, int flags, int busyTimeoutMs) {
  sqlite3* raw = nullptr;
  // SQLite takes UTF-8 names everywhere and converts them to UTF-16 on Windows itself.
  const std::u8string name = file.u8string();
  const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw, flags, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return fail(errorOf(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busyTimeoutMs);
  return db;
}

AppError Database::error() const { return errorOf(db_.get(), SQLITE_ERROR); }

Status Database::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return ok();
  std::string text = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return fail(AppError::fromSqlite(text));
}

Result<Statement> Statement::prepare(const Database& db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(db.error());
  }
  Statement s;
  s.stmt_.reset(raw);
  s.db_ = db.get();
  return s;
}

Statement& Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bindError_ = SQLITE_OK;
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::optional<double> value) {
  const int rc = value ? sqlite3_bind_double(stmt_.get(), index, *value) : sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) return bind(index, std::string_view(*value));
  return bindNull(index);
}

Statement& Statement::bindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_.get(), index);
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
  return *this;
}

Result<bool> Statement::step() {
  if (bindError_ != SQLITE_OK) return fail(AppError::fromSqlite(sqlite3_errstr(bindError_)));
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError err = errorOf(db_, rc);
  sqlite3_reset(stmt_.get());
  return fail(std::move(err));
}

Status Statement::run() {
  auto r = step();
  if (!r) return fail(r.error());
  sqlite3_reset(stmt_.get());
  return ok();
}

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}

std::optional<std::string> Statement::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }

std::optional<double> Statement::optReal(int col) const {
  if (isNull(col)) return std::nullopt;
  return sqlite3_column_double(stmt_.get(), col);
}

Result<Transaction> Transaction::begin(const Database& db) { return start(db, "BEGIN"); }

Result<TransactionStatements> TransactionStatements::prepare(const Database& db) {
  TransactionStatements out;
  ASSIGN_OR_RETURN(out.begin, Statement::prepare(db, "BEGIN"));
  ASSIGN_OR_RETURN(out.commit, Statement::prepare(db, "COMMIT"));
  ASSIGN_OR_RETURN(out.rollback, Statement::prepare(db, "ROLLBACK"));
  return out;
}

Result<Transaction> Transaction::begin(TransactionStatements& statements) {
  RETURN_IF_ERROR(statements.begin.reset().run());
  return Transaction(sqlite3_db_handle(statements.begin.get()), &statements);
}

Result<Transaction> Transaction::beginImmediate(const Database& db) { return start(db, "BEGIN IMMEDIATE"); }

Result<Transaction> Transaction::start(const Database& db, const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return fail(AppError::fromSqlite(text));
  }
  return Transaction(db.get());
}

Transaction::~Transaction() {
  if (!db_) return;
  if (prepared_) {
    (void)prepared_->rollback.reset().run();
  } else {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::commit() {
  if (prepared_) {
    RETURN_IF_ERROR(prepared_->commit.reset().run());
    db_ = nullptr;
    return ok();
  }
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return fail(AppError::fromSqlite(text));
  }
  db_ = nullptr;
  return ok();
}

}  // namespace vorn::sql
