#pragma once

#include <filesystem>

#include "core/base/result.h"
#include "core/store/sqlite.h"

namespace vorn::devserver {

// The server's database uses the core's SQLite owners. Writers begin with
// Tx::beginImmediate so the serving process and the admin subcommands never deadlock.
using Db = sql::Database;
using Stmt = sql::Statement;
using Tx = sql::Transaction;

// One connection to the server's database (WAL, NORMAL, foreign keys, busy timeout), shared by
// the serving process and the admin subcommands. Not thread-safe: the server guards it with
// one mutex.
Result<Db> openDb(const std::filesystem::path& file);

}  // namespace vorn::devserver
