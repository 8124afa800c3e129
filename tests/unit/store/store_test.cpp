#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/store/store_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(StoreTest, SchemaAndPragmasAsWritten) {
  EXPECT_TRUE(std::filesystem::exists(dir / "vorn.db"));
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'kv'"),
            "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID");
  EXPECT_EQ(scalar("SELECT wr FROM pragma_table_list WHERE name = 'kv'"), "1");
  EXPECT_EQ(scalar("PRAGMA user_version"), "1");
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'outbox'"),
            "CREATE TABLE outbox (event_id TEXT PRIMARY KEY, sequence_no INTEGER NOT NULL UNIQUE, type TEXT NOT NULL, "
            "created_at TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0)");
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'screenshots'"),
            "CREATE TABLE screenshots (event_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, captured_at TEXT NOT NULL, "
            "monitor_index INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, activity_percent REAL, "
            "image_path TEXT NOT NULL, thumb_path TEXT NOT NULL, screenshot_id TEXT, attempts INTEGER NOT NULL "
            "DEFAULT 0)");
}

TEST_F(StoreTest, CreatesMissingParentFolders) {
  auto nested = Store::open(dir / "a/b/app.vorn.desktop");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir / "a/b/app.vorn.desktop/vorn.db"));
}

TEST_F(StoreTest, KeyValueRecordsSurviveReopen) {
  EXPECT_EQ(store->kv_get("config").value(), std::nullopt);
  ASSERT_TRUE(store->kv_put("today", R"({"date":"2025-01-01","seconds":1})"));
  ASSERT_TRUE(store->kv_put("today", R"({"date":"2025-01-02","seconds":2})"));
  ASSERT_TRUE(store->append_event("session.start", {{"a", 1}}));
  reopen();
  EXPECT_EQ(store->kv_get("today").value(), R"({"date":"2025-01-02","seconds":2})");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM kv WHERE key = 'today'"), "1");
  EXPECT_EQ(store->outbox_count().value(), 1);
  EXPECT_TRUE(store->kv_delete("today"));
  EXPECT_TRUE(store->kv_delete("never-written"));
  EXPECT_EQ(store->kv_get("today").value(), std::nullopt);
}

TEST_F(StoreTest, RecordWrappers) {
  ASSERT_TRUE(store->save_record("policy", ordered_json{{"trackingEnabled", true}, {"idleThresholdMinutes", 5}}));
  EXPECT_EQ(store->kv_get("policy").value(), R"({"trackingEnabled":true,"idleThresholdMinutes":5})");
  EXPECT_EQ((*store->load_record("policy").value())["idleThresholdMinutes"], 5);

  // A stored value that is not JSON reads back as text and loads as absent.
  ASSERT_TRUE(store->kv_put("config", "{not json"));
  EXPECT_EQ(store->kv_get("config").value(), "{not json");
  EXPECT_EQ(store->load_record("config").value(), std::nullopt);

  // A record that cannot be serialised writes nothing.
  auto bad = store->save_record("config", ordered_json{{"apiUrl", std::string("\xc3\x28")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "INTERNAL_ERROR");
  EXPECT_EQ(store->kv_get("config").value(), "{not json");
}

TEST_F(StoreTest, ClearAccountDataKeepsPreferencesAndCounter) {
  for (const char* key : {"config", "policy", "session", "today", "preferences"}) ASSERT_TRUE(store->kv_put(key, "{}"));
  ASSERT_TRUE(store->append_event("session.start", ordered_json::object()));
  store->insert_screenshots({PendingScreenshot{"e1", "s1", "2025-01-01T00:00:00+00:00", 0, 10, 10, std::nullopt,
                                               "/nonexistent/a.jpg", "/nonexistent/a_thumb.jpg", std::nullopt, 0}});
  ASSERT_TRUE(store->clear_account_data());
  EXPECT_EQ(store->outbox_count().value(), 0);
  EXPECT_EQ(store->screenshot_count().value(), 0);
  for (const char* key : {"config", "policy", "session", "today"}) EXPECT_EQ(store->kv_get(key).value(), std::nullopt);
  EXPECT_EQ(store->kv_get("preferences").value(), "{}");
  EXPECT_EQ(store->kv_get("next_sequence").value(), "2");
  // Numbering continues across accounts.
  ASSERT_TRUE(store->append_event("session.start", ordered_json::object()));
  EXPECT_EQ(store->read_batch(10).value().at(0).sequence_no, 2);
}

TEST(StoreOpen, FolderNamedLikeTheDatabaseFails) {
  TempDir dir;
  std::filesystem::create_directories(dir / "vorn.db");
  auto opened = Store::open(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "STORAGE_ERROR");
  EXPECT_EQ(opened.error().message().rfind("Local storage error: ", 0), 0u) << opened.error().message();
}

TEST(StoreOpen, DataFolderThatIsAFileFails) {
  TempDir dir;
  std::ofstream(dir / "blocker") << "x";
  auto opened = Store::open(dir / "blocker" / "app.vorn.desktop");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), "STORAGE_ERROR");
}

// A database file as a program from before the format marker left it: "kv" a rowid table,
// user_version 0, records, queued events and a screenshot row.
constexpr const char* kOldFormatSql =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE outbox (event_id TEXT PRIMARY KEY, sequence_no INTEGER NOT NULL UNIQUE, type TEXT NOT NULL, "
    "created_at TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE screenshots (event_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, captured_at TEXT NOT NULL, "
    "monitor_index INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, activity_percent REAL, "
    "image_path TEXT NOT NULL, thumb_path TEXT NOT NULL, screenshot_id TEXT, attempts INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO kv VALUES ('config', '{\"deviceId\":\"d-1\"}'), ('preferences', '{\"theme\":\"dark\"}'), "
    "('session', '{\"sessionId\":\"s-2\",\"status\":\"running\"}'), ('today', "
    "'{\"date\":\"2025-01-01\",\"seconds\":60}'), ('next_sequence', '4');"
    "INSERT INTO outbox (event_id, sequence_no, type, created_at, payload) VALUES "
    "('e-1', 1, 'session.start', '2025-01-01T09:00:00.000+00:00', '{\"trackingSessionId\":\"s-1\"}'), "
    "('e-2', 2, 'session.stop', '2025-01-01T09:01:00.000+00:00', '{\"trackingSessionId\":\"s-1\"}'), "
    "('e-3', 3, 'session.start', '2025-01-01T09:02:00.000+00:00', '{\"trackingSessionId\":\"s-2\"}');"
    "INSERT INTO screenshots (event_id, session_id, captured_at, monitor_index, width, height, activity_percent, "
    "image_path, thumb_path) VALUES ('shot-1', 's-2', '2025-01-01T09:03:00+00:00', 0, 10, 10, 50.0, '/a.jpg', "
    "'/a_thumb.jpg');";

// A separate connection to the file, as another program (an older version, a tool) would see it.
struct RawFile {
  explicit RawFile(const std::filesystem::path& file)
      : db(sql::Database::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000).value()) {}

  void exec(const char* text) { ASSERT_TRUE(db.exec(text)) << db.error().message(); }

  // Every row of a query, its columns joined by "|".
  std::vector<std::string> rows(const char* query) {
    auto statement = sql::Statement::prepare(db, query);
    EXPECT_TRUE(statement) << db.error().message();
    std::vector<std::string> out;
    while (statement && statement->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement->get()); ++i) row += (i ? "|" : "") + statement->text(i);
      out.push_back(std::move(row));
    }
    return out;
  }

  // Everything stored, and the shape of the key-value table.
  std::vector<std::string> contents() {
    std::vector<std::string> all;
    for (const char* query : {"SELECT key, value FROM kv ORDER BY key", "SELECT * FROM outbox ORDER BY sequence_no",
                              "SELECT * FROM screenshots"}) {
      for (auto& row : rows(query)) all.push_back(std::move(row));
    }
    return all;
  }

  sql::Database db;
};

TEST(StoreUpgrade, OldFormatFileKeepsEveryRowAndLosesItsRowid) {
  TempDir dir;
  std::vector<std::string> before;
  {
    RawFile old(dir / "vorn.db");
    old.exec(kOldFormatSql);
    before = old.contents();
  }
  ASSERT_EQ(before.size(), 9u);
  {
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().message();
    // The counter carries on where the old file left it.
    ASSERT_TRUE((*opened)->append_event("session.stop", ordered_json{{"trackingSessionId", "s-2"}}));
  }
  RawFile upgraded(dir / "vorn.db");
  std::vector<std::string> after = upgraded.contents();
  // Everything as it was, but for the counter and the event appended after the upgrade.
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after[1], "next_sequence|5");
  after[1] = "next_sequence|4";
  EXPECT_NE(after[8].find("|4|session.stop|"), std::string::npos) << after[8];
  after.erase(after.begin() + 8);
  EXPECT_EQ(after, before);
  EXPECT_EQ(upgraded.rows("SELECT sequence_no FROM outbox ORDER BY sequence_no"),
            (std::vector<std::string>{"1", "2", "3", "4"}));

  // The same table as a new file's, and nothing of the old one left.
  const std::vector<std::string> shape{"1",
                                       "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID"};
  const auto shapeNow = [&upgraded] {
    auto wr = upgraded.rows("SELECT wr FROM pragma_table_list WHERE name = 'kv'");
    auto sql = upgraded.rows("SELECT sql FROM sqlite_master WHERE name = 'kv'");
    wr.insert(wr.end(), sql.begin(), sql.end());
    return wr;
  };
  EXPECT_EQ(shapeNow(), shape);
  // One b-tree: the old table's key index is gone and the new table needs none.
  EXPECT_EQ(upgraded.rows("SELECT name FROM sqlite_master WHERE name LIKE 'kv%' OR tbl_name LIKE 'kv%'"),
            std::vector<std::string>{"kv"});
  EXPECT_EQ(upgraded.rows("PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(upgraded.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // A second open finds nothing to do: the schema is not touched again.
  const auto schemaVersion = upgraded.rows("PRAGMA schema_version");
  const auto contents = upgraded.contents();
  ASSERT_TRUE(Store::open(dir.path()));
  EXPECT_EQ(upgraded.rows("PRAGMA schema_version"), schemaVersion);
  EXPECT_EQ(upgraded.contents(), contents);
  EXPECT_EQ(shapeNow(), shape);
}

// An upgrade that cannot be done, or a file from a newer version, fails start-up with a clear
// message and leaves the file exactly as it was, readable by the program that wrote it.
TEST(StoreUpgrade, RefusedUpgradeLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    const char* arrange;
    const char* message;
  };
  const Case cases[] = {
      // The old rowid table let a NULL key in; the new one cannot hold it, so the copy fails.
      {"null key", "INSERT INTO kv VALUES (NULL, 'orphan');", "NOT NULL constraint failed"},
      {"newer format", "PRAGMA user_version = 2;", "format version 2, newer than this program's 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> before, versionBefore;
    {
      RawFile old(dir / "vorn.db");
      old.exec(kOldFormatSql);
      old.exec(c.arrange);
      before = old.contents();
      versionBefore = old.rows("PRAGMA user_version");
    }
    auto opened = Store::open(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code(), "STORAGE_ERROR");
    EXPECT_NE(opened.error().message().find("vorn.db to this version's format (the file is unchanged)"),
              std::string::npos)
        << opened.error().message();
    EXPECT_NE(opened.error().message().find(c.message), std::string::npos) << opened.error().message();

    RawFile left(dir / "vorn.db");
    EXPECT_EQ(left.contents(), before);
    EXPECT_EQ(left.rows("PRAGMA user_version"), versionBefore);
    EXPECT_EQ(left.rows("SELECT wr FROM pragma_table_list WHERE name = 'kv'"), std::vector<std::string>{"0"});
    EXPECT_EQ(left.rows("SELECT name FROM sqlite_master WHERE name = 'kv_rowid'"), std::vector<std::string>{});
    EXPECT_EQ(left.rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  }
}

}  // namespace
}  // namespace vorn::testing
