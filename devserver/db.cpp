/*
 * Opens or creates the database with a busy timeout, then sets WAL journaling, NORMAL sync and
 * foreign key checks.
 */
#include "devserver/db.h"

namespace vorn::devserver {

Result<Db> openDb(const std::filesystem::path& file) {
  ASSIGN_OR_RETURN(Db db, Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000));
  RETURN_IF_ERROR(db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
  return db;
}

}  // namespace vorn::devserver
