#include <filesystem>
#include <fstream>

#include "tests/unit/store/store_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(StoreTest, SchemaAndPragmasAsWritten) {
  EXPECT_TRUE(std::filesystem::exists(dir / "vorn.db"));
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name = 'kv'"),
            "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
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

}  // namespace
}  // namespace vorn::testing
