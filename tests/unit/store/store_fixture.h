#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    store.reset();
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }

  // Runs SQL straight on the store's connection, for arranging fixtures.
  void exec(const std::string& sql) {
    char* msg = nullptr;
    ASSERT_EQ(sqlite3_exec(store->connection(), sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  }

  std::string scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(store->connection(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return out;
  }

  TempDir dir;
  std::unique_ptr<Store> store;
};

}  // namespace vorn::testing
