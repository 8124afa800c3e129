// Store costs on a real database file (WAL, synchronous NORMAL), beside their floor: a raw
// prepared INSERT of the same row in its own transaction on a connection with the same
// settings. append_event also reads and advances the sequence counter in that transaction; a
// timer stop adds today's total and the session's removal to it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/instant.h"
#include "core/base/random.h"
#include "core/store/store.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const vorn::ordered_json& samplePayload() {
  static const vorn::ordered_json payload{{"trackingSessionId", "0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d"},
                                          {"sampleAt", "2025-03-01T09:15:02.123+00:00"},
                                          {"sampleSeconds", 10},
                                          {"activeSeconds", 7},
                                          {"keyboardSignal", 3},
                                          {"mouseSignal", 4},
                                          {"isIdle", false},
                                          {"activeWindowApp", "Terminal"}};
  return payload;
}

void BM_AppendEvent(benchmark::State& state) {
  Folder dir;
  auto store = std::move(vorn::Store::open(dir.path).value());
  for (auto _ : state) {
    auto id = store->append_event("activity.sample", samplePayload());
    if (!id) state.SkipWithError(id.error().message().c_str());
  }
}
BENCHMARK(BM_AppendEvent);

// The "session.stop" payload a stop at `at` queues.
vorn::ordered_json stopPayload(const std::string& at) {
  return {{"trackingSessionId", "0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d"}, {"at", at}, {"reason", "user"}};
}

// A floor: one event row (fresh identifier and time, its payload serialised in the loop) through
// one prepared INSERT in its own transaction, with the counter given by the benchmark itself.
// BEGIN and COMMIT go through sqlite3_exec; with `autocommit` there are none, the statement
// being its own transaction: the strictest floor there is.
template <typename PayloadAt>
void rawInsertFloor(benchmark::State& state, const char* type, bool autocommit, PayloadAt payloadAt) {
  Folder dir;
  // Same file settings and schema as the store.
  auto store = std::move(vorn::Store::open(dir.path).value());
  sqlite3* db = store->connection();
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v3(
      db, "INSERT INTO outbox (event_id, sequence_no, type, created_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)", -1,
      SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  std::int64_t sequence = 1;
  for (auto _ : state) {
    const std::string id = vorn::uuidV4();
    const std::string createdAt = vorn::formatOffset(vorn::SystemClock::instance().now());
    const std::string payload = payloadAt(createdAt);
    if (!autocommit) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, sequence++);
    sqlite3_bind_text(insert, 3, type, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, createdAt.data(), static_cast<int>(createdAt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
    if (!autocommit) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(insert);
}

// append_event's floor: the same sample row.
void BM_AppendFloorRawInsert(benchmark::State& state) {
  rawInsertFloor(state, "activity.sample", false, [](const std::string&) { return samplePayload().dump(); });
}
BENCHMARK(BM_AppendFloorRawInsert);

// The stop's floor: the stop's own event row.
void BM_StopFloorRawInsert(benchmark::State& state) {
  rawInsertFloor(state, "session.stop", state.range(0) != 0,
                 [](const std::string& at) { return stopPayload(at).dump(); });
}
BENCHMARK(BM_StopFloorRawInsert)->ArgName("autocommit")->Arg(0)->Arg(1);

// What PauseTiming and ResumeTiming themselves leave in a timed iteration (BM_StopTransaction
// pauses once per stop): reading the process's CPU time is a system call.
void BM_PauseResumeOverhead(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PauseResumeOverhead);

// A whole timer stop as the tracker stores it: the "session.stop" event (numbered from the
// counter), today's total and the removal of the session, in one transaction. Its floor is
// BM_StopFloorRawInsert above (BM_AppendFloorRawInsert, a sample's row, for comparison). The session record is put back
// between iterations, outside the timing, so every stop removes a real row.
void BM_StopTransaction(benchmark::State& state) {
  Folder dir;
  auto store = std::move(vorn::Store::open(dir.path).value());
  const vorn::ordered_json session{{"sessionId", "0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d"},
                                   {"projectId", "p-1"},
                                   {"projectName", "Website"},
                                   {"taskId", nullptr},
                                   {"taskName", nullptr},
                                   {"startedAt", "2025-03-01T09:00:00Z"},
                                   {"status", "running"},
                                   {"bankedSeconds", 0},
                                   {"runningSince", "2025-03-01T09:00:00Z"},
                                   {"lastAliveAt", "2025-03-01T09:15:00Z"}};
  const std::string sessionText = session.dump();
  std::int64_t seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!store->kv_put("session", sessionText)) state.SkipWithError("cannot store the session");
    state.ResumeTiming();
    const std::string at = vorn::formatOffset(vorn::SystemClock::instance().now());
    auto stopped =
        store->commit(vorn::StoreWrites("bench.stop")
                          .append_event("session.stop", stopPayload(at))
                          .save_record("today", vorn::ordered_json{{"date", "2025-03-01"}, {"seconds", ++seconds}})
                          .kv_delete("session"));
    if (!stopped) state.SkipWithError(stopped.error().message().c_str());
  }
}
BENCHMARK(BM_StopTransaction);

// The same stop by hand: the statements the store runs (prepared BEGIN and COMMIT, the event,
// the counter and today's total in one upsert, the removal), with nothing around them. What
// BM_StopTransaction costs beyond this is the store's own; what this costs beyond the floor
// is SQLite's: the key-value table's page (one b-tree, the table has no rowid) that a stop
// writes besides the event's three (the row, its key and its sequence index).
void BM_StopFloorRawStatements(benchmark::State& state) {
  Folder dir;
  auto store = std::move(vorn::Store::open(dir.path).value());
  sqlite3* db = store->connection();
  auto prepare = [db](const char* text) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v3(db, text, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return statement;
  };
  sqlite3_stmt* const begin = prepare("BEGIN");
  sqlite3_stmt* const commit = prepare("COMMIT");
  sqlite3_stmt* const insert =
      prepare("INSERT INTO outbox (event_id, sequence_no, type, created_at, payload) VALUES (?1, ?2, ?3, ?4, ?5)");
  sqlite3_stmt* const put =
      prepare("INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  sqlite3_stmt* const putCounterAndToday = prepare(
      "INSERT INTO kv (key, value) VALUES ('next_sequence', ?1), ('today', ?2) ON CONFLICT(key) DO UPDATE SET value "
      "= excluded.value");
  sqlite3_stmt* const remove = prepare("DELETE FROM kv WHERE key = 'session'");
  const auto run = [&state, db](sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(statement);
  };
  const std::string sessionText = R"({"sessionId":"0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d","status":"running"})";
  std::int64_t sequence = 1;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_bind_text(put, 1, "session", -1, SQLITE_STATIC);
    sqlite3_bind_text(put, 2, sessionText.data(), static_cast<int>(sessionText.size()), SQLITE_STATIC);
    run(put);
    state.ResumeTiming();
    const std::string id = vorn::uuidV4();
    const std::string at = vorn::formatOffset(vorn::SystemClock::instance().now());
    const std::string payload = stopPayload(at).dump();
    run(begin);
    sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, sequence++);
    sqlite3_bind_text(insert, 3, "session.stop", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, at.data(), static_cast<int>(at.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    run(insert);
    const std::string counter = std::to_string(sequence);
    const std::string today = vorn::ordered_json{{"date", "2025-03-01"}, {"seconds", sequence}}.dump();
    sqlite3_bind_text(putCounterAndToday, 1, counter.data(), static_cast<int>(counter.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(putCounterAndToday, 2, today.data(), static_cast<int>(today.size()), SQLITE_TRANSIENT);
    run(putCounterAndToday);
    run(remove);
    run(commit);
  }
  for (sqlite3_stmt* statement : {begin, commit, insert, put, putCounterAndToday, remove}) sqlite3_finalize(statement);
}
BENCHMARK(BM_StopFloorRawStatements);

std::unique_ptr<vorn::Store> filledStore(const fs::path& dir, int events) {
  auto store = std::move(vorn::Store::open(dir).value());
  for (int i = 0; i < events; ++i) {
    if (!store->append_event("activity.sample", samplePayload())) std::abort();
  }
  for (int i = 0; i < 200; ++i) {
    const std::string id = vorn::uuidV4();
    store->insert_screenshots({vorn::PendingScreenshot{id, "s", "2025-01-01T00:00:00+00:00", 0, 1920, 1080, 50.0,
                                                       "/none.jpg", "/none_thumb.jpg", std::nullopt, 0}});
  }
  return store;
}

void BM_ReadBatch100(benchmark::State& state) {
  Folder dir;
  auto store = filledStore(dir.path, 10'000);
  for (auto _ : state) {
    auto batch = store->read_batch(100);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_ReadBatch100);

void BM_OutboxCount(benchmark::State& state) {
  Folder dir;
  auto store = filledStore(dir.path, 10'000);
  for (auto _ : state) benchmark::DoNotOptimize(store->outbox_count());
}
BENCHMARK(BM_OutboxCount);

void BM_ScreenshotCount(benchmark::State& state) {
  Folder dir;
  auto store = filledStore(dir.path, 10'000);
  for (auto _ : state) benchmark::DoNotOptimize(store->screenshot_count());
}
BENCHMARK(BM_ScreenshotCount);

}  // namespace

BENCHMARK_MAIN();
