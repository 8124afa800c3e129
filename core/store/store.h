#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/random.h"
#include "core/base/result.h"
#include "core/store/records.h"
#include "core/store/sqlite.h"

namespace vorn {

// Connection settings, run on every open before anything else (the journal mode cannot change
// inside a transaction).
inline constexpr const char* kConnectionSql =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n";

// The tables, created only when missing, so re-opening keeps every row. The key-value table has
// no rowid: its key is the b-tree's own key, so a record write changes one b-tree, not a table
// and its key index.
inline constexpr const char* kTablesSql =
    "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS outbox (event_id TEXT PRIMARY KEY, sequence_no INTEGER NOT NULL UNIQUE, "
    "type TEXT NOT NULL, created_at TEXT NOT NULL, payload TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE TABLE IF NOT EXISTS screenshots (event_id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
    "captured_at TEXT NOT NULL, monitor_index INTEGER NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, "
    "activity_percent REAL, image_path TEXT NOT NULL, thumb_path TEXT NOT NULL, screenshot_id TEXT, "
    "attempts INTEGER NOT NULL DEFAULT 0);\n";

// The file's format, kept in PRAGMA user_version. 0: files from before the marker (their "kv" is
// a rowid table) and new empty files; 1: "kv" WITHOUT ROWID. Opening an older file upgrades it
// in one transaction; a newer one is refused rather than misread.
inline constexpr int kSchemaVersion = 1;

inline constexpr const char* kDatabaseFileName = "vorn.db";

// Several writes (events and key-value records) that the store commits together or not at
// all, so a change that needs more than one of them is never half stored. `name` labels the
// group for the crash-point hooks of test builds.
class StoreWrites {
 public:
  explicit StoreWrites(std::string name) : name_(std::move(name)) {}

  // An outbox event, numbered and dated as append_event does.
  StoreWrites& append_event(std::string type, ordered_json payload);
  // A record as compact JSON under `key`; one that does not serialise fails the whole group.
  StoreWrites& save_record(std::string key, ordered_json record);
  StoreWrites& kv_delete(std::string key);

  const std::string& name() const { return name_; }
  bool empty() const { return writes_.empty(); }

 private:
  friend class Store;
  struct Event {
    std::string type;
    ordered_json payload;
  };
  struct Put {
    std::string key;
    ordered_json record;
  };
  struct Delete {
    std::string key;
  };
  std::string name_;
  std::vector<std::variant<Event, Put, Delete>> writes_;
};

// The one connection to "vorn.db": key-value records, the outbox and the screenshot queue.
//
// Threading: every operation holds the store's own mutex from its first statement to its last
// (a multi-statement transaction included), so callers on any thread never interleave. The
// lock is never held across a network request, and callers that also need the tracker lock
// take that one first.
class Store {
 public:
  // Creates `folder` with its parents, opens or creates "vorn.db" in it and brings its tables
  // to kSchemaVersion. A failed upgrade changes nothing in the file.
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
  // "next_sequence" stay. One transaction: all of it or nothing. A successful wipe starts a new
  // account generation.
  Status clear_account_data();
  // Advanced by every successful wipe. A capture notes it when it is decided and hands it to
  // insert_screenshots, which refuses rows of an account that has been signed out since.
  std::uint64_t account_generation();

  // Runs the writes in order inside one transaction; on any failure none of them remains
  // (the sequence counter included) and the error is returned.
  Status commit(const StoreWrites& writes);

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
  // Inside an open transaction, under the mutex: numbers and inserts one event and advances
  // the remembered counter. The counter row is left to the caller (putSequenceLocked, or
  // folded into its next record write) before the transaction commits.
  Status insertEventLocked(std::string_view eventId, std::string_view createdAt, std::string_view type,
                           const ordered_json& payload);
  Status putSequenceLocked();

  std::filesystem::path file_;
  std::mutex mutex_;
  sql::Database db_;
  const Clock& clock_;
  Random& random_;
  std::uint64_t accountGeneration_ = 0;
  // The "next_sequence" row as this connection last wrote or read it, so appending an event
  // does not read it back each time. Unknown (re-read) after a rolled-back transaction and
  // after any direct write of that key.
  std::optional<std::int64_t> nextSequence_;

  // Prepared once per connection and reused under the mutex.
  struct Statements {
    sql::TransactionStatements tx;
    sql::Statement kvGet, kvPut, kvDelete;
    sql::Statement nextSequence, insertEvent, putSequence, putSequenceAndRecord, readBatch, deleteEvent, outboxCount;
    sql::Statement insertShot, readShots, readShotsAfter, updateShot, deleteShot, shotCount;
  } st_;
};

// Parses a stored "next_sequence": signed 64-bit decimal with an optional sign; absent when the
// text is anything else.
std::optional<std::int64_t> parseSequence(std::string_view text);

}  // namespace vorn
