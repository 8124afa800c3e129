#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/random.h"
#include "core/base/result.h"
#include "core/store/records.h"
#include "core/store/sqlite.h"

namespace vorn {

// Statements run on every open, in this order. Tables are created only when missing, so
// re-opening keeps every row; there is no schema version.
inline constexpr const char* kSchemaSql =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS outbox (event_id TEXT PRIMARY KEY, sequence_no INTEGER NOT NULL UNIQUE, "
    "type TEXT NOT NULL, created_at TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS screenshots (event_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
    "captured_at TEXT NOT NULL, monitor_index INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, "
    "activity_percent REAL, image_path TEXT NOT NULL, thumb_path TEXT NOT NULL, screenshot_id TEXT, "
    "attempts INTEGER NOT NULL DEFAULT 0);\n";

inline constexpr const char* kDatabaseFileName = "vorn.db";

// The one connection to "vorn.db": key-value records, the outbox and the screenshot queue.
//
// Threading: every operation holds the store's own mutex from its first statement to its last
// (a multi-statement transaction included), so callers on any thread never interleave. The
// lock is never held across a network request, and callers that also need the tracker lock
// take that one first.
class Store {
 public:
  // Creates `folder` with its parents, opens or creates "vorn.db" in it and runs the schema.
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& folder,
                                             const Clock& clock = SystemClock::instance(),
                                             Random& random = SystemRandom::instance());

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // The raw connection, for diagnostics and tests only; use it under no other lock.
  sqlite3* connection() const { return db_.get(); }

  // Key-value records.
  Result<std::optional<std::string>> kv_get(std::string_view key);
  Status kv_put(std::string_view key, std::string_view value);
  Status kv_delete(std::string_view key);

  // Record wrappers: compact JSON under a key. A record that does not serialise fails as
  // Other and writes nothing; a stored value that does not parse loads as absent.
  Status save_record(std::string_view key, const ordered_json& record);
  Result<std::optional<json>> load_record(std::string_view key);

  // Sign-out wipe: both queues and the account's records; "preferences" and
  // "next_sequence" stay. Each statement commits by itself. A successful wipe starts a new
  // account generation.
  Status clear_account_data();
  // Advanced by every successful wipe. A capture notes it when it is decided and hands it to
  // insert_screenshots, which refuses rows of an account that has been signed out since.
  std::uint64_t account_generation();

  // Outbox.
  Result<std::string> append_event(std::string_view type, const ordered_json& payload);
  Result<std::vector<OutboxEvent>> read_batch(std::int64_t limit);
  Status delete_events(const std::vector<std::string>& eventIds);
  Result<std::int64_t> outbox_count();

  // Screenshot queue. A duplicate or failing row is skipped silently. With a generation, each
  // row is checked against it under the lock of its insert: false when a wipe has come
  // between, and the rows from there on are not inserted.
  bool insert_screenshots(const std::vector<PendingScreenshot>& rows,
                          std::optional<std::uint64_t> generation = std::nullopt);
  // Oldest capture first, then by monitor (and event identifier).
  Result<std::vector<PendingScreenshot>> read_screenshots(std::int64_t limit);
  // The rows that come after `after` in that order.
  Result<std::vector<PendingScreenshot>> read_screenshots_after(const ScreenshotKey& after, std::int64_t limit);
  Status update_screenshot(std::string_view eventId, const std::optional<std::string>& screenshotId,
                           std::int64_t attempts);
  // Deletes the image and thumbnail files (ignoring failures), then the row.
  Status remove_screenshot(const PendingScreenshot& row);
  Result<std::int64_t> screenshot_count();

 private:
  Store(std::filesystem::path file, sql::Database db, const Clock& clock, Random& random)
      : file_(std::move(file)), db_(std::move(db)), clock_(clock), random_(random) {}
  Status prepareStatements();
  Result<std::vector<PendingScreenshot>> readShotRows(sql::Statement& statement);

  std::filesystem::path file_;
  std::mutex mutex_;
  sql::Database db_;
  const Clock& clock_;
  Random& random_;
  std::uint64_t accountGeneration_ = 0;

  // Prepared once per connection and reused under the mutex.
  struct Statements {
    sql::Statement kvGet, kvPut, kvDelete;
    sql::Statement nextSequence, insertEvent, putSequence, readBatch, deleteEvent, outboxCount;
    sql::Statement insertShot, readShots, readShotsAfter, updateShot, deleteShot, shotCount;
  } st_;
};

// Parses a stored "next_sequence": signed 64-bit decimal with an optional sign; absent when the
// text is anything else.
std::optional<std::int64_t> parseSequence(std::string_view text);

}  // namespace vorn
