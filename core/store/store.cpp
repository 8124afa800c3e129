#include "core/store/store.h"

#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/crash_point.h"
#include "core/base/instant.h"
#include "core/base/path_text.h"
#include "core/base/private_files.h"

namespace vorn {

namespace fs = std::filesystem;

std::optional<std::int64_t> parseSequence(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {

constexpr std::string_view kSequenceKey = "next_sequence";

// A transaction that does not commit rolls its writes back, the counter row included, so the
// remembered value is no longer known.
struct ForgetSequenceUnlessCommitted {
  explicit ForgetSequenceUnlessCommitted(std::optional<std::int64_t>& cached) : cached(cached) {}
  ~ForgetSequenceUnlessCommitted() {
    if (!committed) cached.reset();
  }
  ForgetSequenceUnlessCommitted(const ForgetSequenceUnlessCommitted&) = delete;
  ForgetSequenceUnlessCommitted& operator=(const ForgetSequenceUnlessCommitted&) = delete;
  std::optional<std::int64_t>& cached;
  bool committed = false;
};

// SQLite creates a new database as 0644 less the umask, and gives its -wal, -shm and -journal
// files the mode of the database file. Creating the file as 0600 first (an empty file is an
// empty database) keeps all of them private; files left by older versions are narrowed here.
Status preparePrivateDatabase(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path companion = file;
    companion += suffix;
    if (Status s = tightenPrivateFile(companion); !s) return fail(AppError::storage(s.error().message()));
  }
  // Anything already there (a folder of that name, say) is left for SQLite to report.
  if (Status s = createPrivateFile(file); !s) return fail(AppError::storage(s.error().message()));
  return ok();
}

Result<std::int64_t> schemaVersion(const sql::Database& db) {
  ASSIGN_OR_RETURN(auto version, sql::Statement::prepare(db, "PRAGMA user_version"));
  ASSIGN_OR_RETURN(bool row, version.step());
  return row ? version.int64(0) : 0;
}

Result<bool> hasTable(const sql::Database& db, std::string_view name) {
  ASSIGN_OR_RETURN(auto query,
                   sql::Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  return query.bind(1, name).step();
}

// Brings the file to kSchemaVersion in one transaction: on any failure the file keeps its old
// format and every row. The write lock is taken first, so two programs opening one old file
// never both upgrade it.
Status upgradeSchema(sql::Database& db) {
  ASSIGN_OR_RETURN(auto tx, sql::Transaction::beginImmediate(db));
  ASSIGN_OR_RETURN(const std::int64_t version, schemaVersion(db));
  if (version > kSchemaVersion) {
    return fail(AppError::storage(
        fmt::format("the database has format version {}, newer than this program's {}", version, kSchemaVersion)));
  }
  // Version 0 kept the key-value records in a rowid table. It is set aside under another name
  // so the new table is created by the same statement as in a new file, then emptied into it.
  bool rebuildKv = false;
  if (version < 1) {
    ASSIGN_OR_RETURN(rebuildKv, hasTable(db, "kv"));
    if (rebuildKv) RETURN_IF_ERROR(db.exec("ALTER TABLE kv RENAME TO kv_rowid;"));
  }
  RETURN_IF_ERROR(db.exec(kTablesSql));
  if (rebuildKv) {
    RETURN_IF_ERROR(db.exec("INSERT INTO kv (key, value) SELECT key, value FROM kv_rowid; DROP TABLE kv_rowid;"));
  }
  if (version != kSchemaVersion) {
    RETURN_IF_ERROR(db.exec(fmt::format("PRAGMA user_version = {};", kSchemaVersion).c_str()));
    VORN_CRASH_POINT("store.upgrade.before_commit");
  }
  return tx.commit();
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const fs::path& folder, const Clock& clock, Random& random) {
  if (Status created = createPrivateFolder(folder); !created) {
    return fail(AppError::storage(fmt::format("cannot create folder {}", created.error().message())));
  }
  const fs::path file = folder / kDatabaseFileName;
  RETURN_IF_ERROR(preparePrivateDatabase(file));
  ASSIGN_OR_RETURN(auto db,
                   sql::Database::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, 5000));
  RETURN_IF_ERROR(db.exec(kConnectionSql));
  if (Status upgraded = upgradeSchema(db); !upgraded) {
    return fail(AppError::storage(fmt::format("cannot bring {} to this version's format (the file is unchanged): {}",
                                              pathText(file), upgraded.error().text())));
  }
  std::unique_ptr<Store> store(new Store(file, std::move(db), clock, random));
  RETURN_IF_ERROR(store->prepareStatements());
  return store;
}

Status Store::prepareStatements() {
  auto prep = [this](sql::Statement& s, std::string_view text) -> Status {
    ASSIGN_OR_RETURN(s, sql::Statement::prepare(db_, text));
    return ok();
  };
  ASSIGN_OR_RETURN(st_.tx, sql::TransactionStatements::prepare(db_));
  RETURN_IF_ERROR(prep(st_.kvGet, "SELECT value FROM kv WHERE key = ?1"));
  RETURN_IF_ERROR(prep(st_.kvPut,
                       "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                       "excluded.value"));
  RETURN_IF_ERROR(prep(st_.kvDelete, "DELETE FROM kv WHERE key = ?1"));
  RETURN_IF_ERROR(prep(st_.nextSequence, "SELECT value FROM kv WHERE key = 'next_sequence'"));
  RETURN_IF_ERROR(prep(st_.insertEvent,
                       "INSERT INTO outbox (event_id, sequence_no, type, created_at, payload) VALUES (?1, ?2, ?3, "
                       "?4, ?5)"));
  RETURN_IF_ERROR(prep(st_.putSequence,
                       "INSERT INTO kv (key, value) VALUES ('next_sequence', ?1) ON CONFLICT(key) DO UPDATE SET "
                       "value = excluded.value"));
  RETURN_IF_ERROR(prep(st_.putSequenceAndRecord,
                       "INSERT INTO kv (key, value) VALUES ('next_sequence', ?1), (?2, ?3) ON CONFLICT(key) DO "
                       "UPDATE SET value = excluded.value"));
  RETURN_IF_ERROR(prep(st_.readBatch,
                       "SELECT event_id, sequence_no, type, created_at, payload FROM outbox ORDER BY sequence_no "
                       "LIMIT ?1"));
  RETURN_IF_ERROR(prep(st_.deleteEvent, "DELETE FROM outbox WHERE event_id = ?1"));
  RETURN_IF_ERROR(prep(st_.outboxCount, "SELECT COUNT(*) FROM outbox"));
  RETURN_IF_ERROR(prep(st_.insertShot,
                       "INSERT OR IGNORE INTO screenshots (event_id, session_id, captured_at, monitor_index, width, "
                       "height, activity_percent, image_path, thumb_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                       "?9)"));
  RETURN_IF_ERROR(prep(st_.readShots,
                       "SELECT event_id, session_id, captured_at, monitor_index, width, height, activity_percent, "
                       "image_path, thumb_path, screenshot_id, attempts FROM screenshots ORDER BY captured_at, "
                       "monitor_index, event_id LIMIT ?1"));
  RETURN_IF_ERROR(prep(st_.readShotsAfter,
                       "SELECT event_id, session_id, captured_at, monitor_index, width, height, activity_percent, "
                       "image_path, thumb_path, screenshot_id, attempts FROM screenshots WHERE (captured_at, "
                       "monitor_index, event_id) > (?1, ?2, ?3) ORDER BY captured_at, monitor_index, event_id LIMIT "
                       "?4"));
  RETURN_IF_ERROR(prep(st_.updateShot,
                       "UPDATE screenshots SET screenshot_id = COALESCE(?2, screenshot_id), attempts = ?3 WHERE "
                       "event_id = ?1"));
  RETURN_IF_ERROR(prep(st_.deleteShot, "DELETE FROM screenshots WHERE event_id = ?1"));
  RETURN_IF_ERROR(prep(st_.shotCount, "SELECT COUNT(*) FROM screenshots"));
  return ok();
}

Result<std::optional<std::string>> Store::kv_get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto& s = st_.kvGet.reset().bind(1, key);
  ASSIGN_OR_RETURN(bool row, s.step());
  std::optional<std::string> value;
  if (row) value = s.text(0);
  s.reset();
  return value;
}

Status Store::kv_put(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (key == kSequenceKey) nextSequence_.reset();
  return st_.kvPut.reset().bind(1, key).bind(2, value).run();
}

Status Store::kv_delete(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (key == kSequenceKey) nextSequence_.reset();
  return st_.kvDelete.reset().bind(1, key).run();
}

Status Store::save_record(std::string_view key, const ordered_json& record) {
  ASSIGN_OR_RETURN(std::string text, dumpCompact(record));
  return kv_put(key, text);
}

Result<std::optional<json>> Store::load_record(std::string_view key) {
  ASSIGN_OR_RETURN(auto text, kv_get(key));
  if (!text) return std::optional<json>{};
  auto parsed = parseJson(*text);
  if (!parsed) return std::optional<json>{};
  return std::optional<json>(std::move(*parsed));
}

Status Store::clear_account_data() {
  std::lock_guard lock(mutex_);
  // All or nothing: a wipe that stopped half-way would report a failure with the account's
  // queue already gone.
  ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(db_));
  RETURN_IF_ERROR(
      db_.exec("DELETE FROM outbox; DELETE FROM screenshots; DELETE FROM kv WHERE key IN ('config', 'policy', "
               "'session', 'today');"));
  RETURN_IF_ERROR(tx.commit());
  // Under the same lock as the wipe, so a capture of the old account can never insert after it.
  ++accountGeneration_;
  return ok();
}

std::uint64_t Store::account_generation() {
  std::lock_guard lock(mutex_);
  return accountGeneration_;
}

StoreWrites& StoreWrites::append_event(std::string type, ordered_json payload) {
  writes_.emplace_back(Event{std::move(type), std::move(payload)});
  return *this;
}

StoreWrites& StoreWrites::save_record(std::string key, ordered_json record) {
  writes_.emplace_back(Put{std::move(key), std::move(record)});
  return *this;
}

StoreWrites& StoreWrites::kv_delete(std::string key) {
  writes_.emplace_back(Delete{std::move(key)});
  return *this;
}

Status Store::insertEventLocked(std::string_view eventId, std::string_view createdAt, std::string_view type,
                                const ordered_json& payload) {
  std::int64_t sequence = 1;
  if (nextSequence_) {
    sequence = *nextSequence_;
  } else {
    auto& next = st_.nextSequence.reset();
    ASSIGN_OR_RETURN(bool row, next.step());
    if (row) sequence = parseSequence(next.text(0)).value_or(1);
    next.reset();
  }
  // Unknown until the row is written; the caller's transaction forgets it again on rollback.
  nextSequence_.reset();

  ASSIGN_OR_RETURN(std::string payloadText, dumpCompact(payload));
  VORN_CRASH_POINT("outbox.append.before_insert");
  RETURN_IF_ERROR(st_.insertEvent.reset()
                      .bind(1, eventId)
                      .bind(2, sequence)
                      .bind(3, type)
                      .bind(4, createdAt)
                      .bind(5, std::string_view(payloadText))
                      .run());
  VORN_CRASH_POINT("outbox.append.after_insert");
  nextSequence_ = sequence + 1;
  return ok();
}

Status Store::putSequenceLocked() {
  return st_.putSequence.reset().bind(1, std::string_view(std::to_string(*nextSequence_))).run();
}

Status Store::commit(const StoreWrites& writes) {
  // Records are serialised and events identified and dated before the lock, so the
  // transaction stays short and a record that does not serialise writes nothing.
  struct Prepared {
    std::string first;   // event identifier, or key
    std::string second;  // event time, or record text
  };
  std::vector<Prepared> prepared;
  prepared.reserve(writes.writes_.size());
  for (const auto& w : writes.writes_) {
    if (std::holds_alternative<StoreWrites::Event>(w)) {
      prepared.push_back({uuidV4(random_), formatOffset(clock_.now())});
    } else if (const auto* put = std::get_if<StoreWrites::Put>(&w)) {
      ASSIGN_OR_RETURN(std::string text, dumpCompact(put->record));
      prepared.push_back({put->key, std::move(text)});
    } else {
      prepared.push_back({std::get<StoreWrites::Delete>(w).key, {}});
    }
  }

  std::lock_guard lock(mutex_);
  ForgetSequenceUnlessCommitted guard(nextSequence_);
  ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(st_.tx));
  // The counter row is written once, together with the first record after the events that
  // advanced it (a stop's "today", a start's "session"): a statement less in every transition.
  bool sequencePending = false;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const auto& w = writes.writes_[i];
    const auto& p = prepared[i];
    [[maybe_unused]] std::string_view wrote;
    if (const auto* event = std::get_if<StoreWrites::Event>(&w)) {
      RETURN_IF_ERROR(insertEventLocked(p.first, p.second, event->type, event->payload));
      sequencePending = true;
      wrote = event->type;
      VORN_CRASH_POINT_AT(writes.name(), ".after_", wrote);
      continue;
    }
    if (p.first == kSequenceKey) {
      // A write of the counter itself comes after the advanced value, as if written in turn.
      if (std::exchange(sequencePending, false)) RETURN_IF_ERROR(putSequenceLocked());
      nextSequence_.reset();
    }
    if (std::holds_alternative<StoreWrites::Put>(w)) {
      const std::string_view key(p.first), value(p.second);
      if (std::exchange(sequencePending, false)) {
        RETURN_IF_ERROR(st_.putSequenceAndRecord.reset()
                            .bind(1, std::string_view(std::to_string(*nextSequence_)))
                            .bind(2, key)
                            .bind(3, value)
                            .run());
      } else {
        RETURN_IF_ERROR(st_.kvPut.reset().bind(1, key).bind(2, value).run());
      }
    } else {
      RETURN_IF_ERROR(st_.kvDelete.reset().bind(1, std::string_view(p.first)).run());
    }
    wrote = p.first;
    // Labelled "<name>.after_<event type or key>", e.g. "tracker.stop.after_today".
    VORN_CRASH_POINT_AT(writes.name(), ".after_", wrote);
  }
  if (sequencePending) RETURN_IF_ERROR(putSequenceLocked());
  RETURN_IF_ERROR(tx.commit());
  guard.committed = true;
  VORN_CRASH_POINT_AT(writes.name(), ".after_commit");
  return ok();
}

Result<std::string> Store::append_event(std::string_view type, const ordered_json& payload) {
  // Identifier and time are made before the lock so the transaction stays short.
  std::string eventId = uuidV4(random_);
  const std::string createdAt = formatOffset(clock_.now());

  std::lock_guard lock(mutex_);
  ForgetSequenceUnlessCommitted guard(nextSequence_);
  ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(st_.tx));
  RETURN_IF_ERROR(insertEventLocked(eventId, createdAt, type, payload));
  RETURN_IF_ERROR(putSequenceLocked());
  VORN_CRASH_POINT("outbox.append.before_commit");
  RETURN_IF_ERROR(tx.commit());
  guard.committed = true;
  VORN_CRASH_POINT("outbox.append.after_commit");
  return eventId;
}

Result<std::vector<OutboxEvent>> Store::read_batch(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  auto& s = st_.readBatch.reset().bind(1, limit);
  std::vector<OutboxEvent> events;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.step());
    if (!row) break;
    OutboxEvent e;
    e.event_id = s.text(0);
    e.sequence_no = s.int64(1);
    e.type = s.text(2);
    e.created_at = s.text(3);
    try {
      e.payload = ordered_json::parse(s.text(4));
    } catch (const json::exception&) {
      e.payload = nullptr;
    }
    events.push_back(std::move(e));
  }
  s.reset();
  return events;
}

Status Store::delete_events(const std::vector<std::string>& eventIds) {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto tx, sql::Transaction::begin(db_));
  for (const auto& id : eventIds) {
    RETURN_IF_ERROR(st_.deleteEvent.reset().bind(1, std::string_view(id)).run());
  }
  VORN_CRASH_POINT("outbox.delete.before_commit");
  RETURN_IF_ERROR(tx.commit());
  VORN_CRASH_POINT("outbox.delete.after_commit");
  return ok();
}

namespace {
Result<std::int64_t> countRows(sql::Statement& s) {
  s.reset();
  ASSIGN_OR_RETURN(bool row, s.step());
  const std::int64_t n = row ? s.int64(0) : 0;
  s.reset();
  return n;
}
}  // namespace

Result<std::int64_t> Store::outbox_count() {
  std::lock_guard lock(mutex_);
  return countRows(st_.outboxCount);
}

bool Store::insert_screenshots(const std::vector<PendingScreenshot>& rows, std::optional<std::uint64_t> generation) {
  for (const auto& r : rows) {
    std::lock_guard lock(mutex_);
    if (generation && *generation != accountGeneration_) return false;
    // A failing row is dropped; the rest are still inserted.
    (void)st_.insertShot.reset()
        .bind(1, std::string_view(r.event_id))
        .bind(2, std::string_view(r.session_id))
        .bind(3, std::string_view(r.captured_at))
        .bind(4, r.monitor_index)
        .bind(5, r.width)
        .bind(6, r.height)
        .bind(7, r.activity_percent)
        .bind(8, std::string_view(r.image_path))
        .bind(9, std::string_view(r.thumb_path))
        .run();
  }
  return true;
}

Result<std::vector<PendingScreenshot>> Store::read_screenshots(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  return readShotRows(st_.readShots.reset().bind(1, limit));
}

Result<std::vector<PendingScreenshot>> Store::read_screenshots_after(const ScreenshotKey& after, std::int64_t limit) {
  std::lock_guard lock(mutex_);
  return readShotRows(st_.readShotsAfter.reset()
                          .bind(1, std::string_view(after.captured_at))
                          .bind(2, after.monitor_index)
                          .bind(3, std::string_view(after.event_id))
                          .bind(4, limit));
}

Result<std::vector<PendingScreenshot>> Store::readShotRows(sql::Statement& s) {
  std::vector<PendingScreenshot> rows;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.step());
    if (!row) break;
    PendingScreenshot p;
    p.event_id = s.text(0);
    p.session_id = s.text(1);
    p.captured_at = s.text(2);
    p.monitor_index = s.int64(3);
    p.width = s.int64(4);
    p.height = s.int64(5);
    p.activity_percent = s.optReal(6);
    p.image_path = s.text(7);
    p.thumb_path = s.text(8);
    p.screenshot_id = s.optText(9);
    p.attempts = s.int64(10);
    rows.push_back(std::move(p));
  }
  s.reset();
  return rows;
}

Status Store::update_screenshot(std::string_view eventId, const std::optional<std::string>& screenshotId,
                                std::int64_t attempts) {
  std::lock_guard lock(mutex_);
  return st_.updateShot.reset().bind(1, eventId).bind(2, screenshotId).bind(3, attempts).run();
}

Status Store::remove_screenshot(const PendingScreenshot& row) {
  std::error_code ec;
  fs::remove(pathFromText(row.image_path), ec);
  fs::remove(pathFromText(row.thumb_path), ec);
  std::lock_guard lock(mutex_);
  return st_.deleteShot.reset().bind(1, std::string_view(row.event_id)).run();
}

Result<std::int64_t> Store::screenshot_count() {
  std::lock_guard lock(mutex_);
  return countRows(st_.shotCount);
}

}  // namespace vorn
