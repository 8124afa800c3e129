/*
 * Unit tests for the Tracker's timer session lifecycle, run on the TrackerTest fixture with a
 * settable clock, a store, an input source and a recorder of window pushes. Each test builds a
 * Tracker, either from a TrackerState or by loading from the store. It then drives start, pause,
 * resume, stop, idle resolution or a server-side end, and checks the outbox events, the stored
 * "session" and "today" records, the snapshot and what reached the windows. The asserted
 * timestamps put kStart at 2025-01-01T10:00:00Z, and other instants are offsets from it.
 */
#include <functional>

#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

// Each row clears one more guard than the row before, so the error names the next guard. The first
// row is also blocked, which shows that configuration is checked before blocking. The second row
// also has tracking off, which shows blocking is checked before policy. The last row shows that an
// existing session refuses a start even while paused.
TEST_F(TrackerTest, StartIsRefusedByEachGuardInOrderAndChangesNothing) {
  struct Case {
    const char* name;
    bool configured;
    bool blocked;
    bool trackingEnabled;
    bool sessionExists;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"not configured", false, true, false, false, "NOT_CONFIGURED", "Not signed in on this device"},
      {"blocked", true, true, false, false, "DEVICE_BLOCKED", "This device is blocked from tracking"},
      {"tracking off", true, false, false, false, "INVALID_STATE", "Time tracking is turned off for you"},
      {"paused session", true, false, true, true, "INVALID_STATE", "A timer is already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackerState state;
    if (c.configured) state.config = kConfig;
    state.blocked = c.blocked;
    state.policy.trackingEnabled = c.trackingEnabled;
    if (c.sessionExists) {
      // A paused session with 5 banked seconds, enough to trip the existing-session guard.
      state.session = ActiveSession{"s-0", "p", "P", {}, {}, kStart, SessionStatus::Paused, 5, {}, kStart};
    }
    // A fresh Tracker per row, so no state from an earlier row leaks in.
    tracker = std::make_shared<Tracker>(deps(), state);
    auto r = tracker->startTimer("p-1", "Website", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
    // A refusal must leave nothing behind: no outbox event, no stored session and no window push.
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(record("session"));
    EXPECT_TRUE(windows.emitted().empty());
  }
}

// A successful start appends one event, stores the session, wakes once, pushes the state once and
// returns the same snapshot. Setting a rejection beforehand shows that a start clears it.
TEST_F(TrackerTest, StartAppendsStoresPushesWakesAndAnswersTheSnapshot) {
  loadConfigured();
  tracker->setLastRejection("Timer was not accepted: x");
  auto snap = tracker->startTimer("p-1", "Website", std::string("t-1"), std::string("Design"));
  ASSERT_TRUE(snap);

  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].type, "session.start");
  const auto& p = evs[0].payload;
  const std::string id = p["trackingSessionId"];
  // The generated session id must be exactly 36 characters.
  EXPECT_EQ(id.size(), 36u);
  // Comparing dumps of ordered_json checks key order as well as values. Events carry "+00:00"
  // offsets, while the stored record below uses "Z".
  EXPECT_EQ(p.dump(), ordered_json({{"trackingSessionId", id},
                                    {"projectId", "p-1"},
                                    {"taskId", "t-1"},
                                    {"startedAt", "2025-01-01T10:00:00+00:00"}})
                          .dump());

  // kv_get returns a result that wraps an optional, so one dereference yields the optional itself.
  const auto stored = *store->kv_get("session");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, ordered_json({{"sessionId", id},
                                   {"projectId", "p-1"},
                                   {"projectName", "Website"},
                                   {"taskId", "t-1"},
                                   {"taskName", "Design"},
                                   {"startedAt", "2025-01-01T10:00:00Z"},
                                   {"status", "running"},
                                   {"bankedSeconds", 0},
                                   {"runningSince", "2025-01-01T10:00:00Z"},
                                   {"lastAliveAt", "2025-01-01T10:00:00Z"}})
                         .dump());
  EXPECT_EQ((*snap)["status"], "running");
  EXPECT_EQ((*snap)["lastRejection"], nullptr);
  EXPECT_EQ(wakes, 1);
  ASSERT_EQ(windows.payloads("tracker://state").size(), 1u);
  EXPECT_EQ(windows.payloads("tracker://state")[0], *snap);
  // The tooltip shows elapsed time as H:MM:SS, then a middle dot, then the project name.
  EXPECT_EQ(windows.tooltips().back(), "Tracking 0:00:00 \u00b7 Website");
}

TEST_F(TrackerTest, SessionStateTable) {
  loadConfigured();
  // Without a session.
  EXPECT_EQ(tracker->pauseTimer().error().message(), "No timer running");
  EXPECT_EQ(tracker->resumeTimer().error().message(), "No timer running");
  EXPECT_EQ(tracker->pauseTimer().error().code(), "INVALID_STATE");
  // A stop with no session succeeds as a no-op.
  ASSERT_TRUE(tracker->stopSession("user"));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(windows.emitted().empty()) << "a stop without a session pushes nothing";

  start();
  const std::string id = tracker->sessionSummary()->sessionId;
  clock.advance(90s);
  // Resuming a session that is already running succeeds and appends no event.
  ASSERT_TRUE(tracker->resumeTimer()) << "resume of a running session succeeds";
  ASSERT_TRUE(tracker->pauseTimer());
  clock.advance(1000s);
  // A repeated pause is also a no-op. Time spent paused adds nothing, so the bank stays at the 90
  // s run before the first pause.
  ASSERT_TRUE(tracker->pauseTimer()) << "a second pause succeeds";
  EXPECT_EQ(record("session")->at("status"), "paused");
  EXPECT_EQ(record("session")->at("bankedSeconds"), 90);
  EXPECT_EQ(record("session")->at("runningSince"), nullptr);
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 90);

  ASSERT_TRUE(tracker->resumeTimer());
  // 10:00:00 + 90 s + 1000 s = 10:18:10, the moment of the resume.
  EXPECT_EQ(record("session")->at("runningSince"), "2025-01-01T10:18:10Z");
  clock.advance(10s);
  ASSERT_TRUE(tracker->stopSession("user"));
  EXPECT_FALSE(record("session"));
  // The 90 banked seconds plus the 10 run after the resume give 100 for the day.
  EXPECT_EQ(record("today")->dump(), R"({"date":"2025-01-01","seconds":100})");
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");

  auto evs = events();
  // Four events: start, pause, resume and stop. The redundant resume and second pause emitted
  // none.
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[1].type, "session.pause");
  EXPECT_EQ(evs[1].payload.dump(),
            ordered_json({{"trackingSessionId", id}, {"at", "2025-01-01T10:01:30+00:00"}, {"reason", "user"}}).dump());
  EXPECT_EQ(evs[2].type, "session.resume");
  EXPECT_EQ(evs[2].payload.dump(),
            ordered_json({{"trackingSessionId", id}, {"at", "2025-01-01T10:18:10+00:00"}}).dump());
  EXPECT_EQ(evs[3].type, "session.stop");
  EXPECT_EQ(evs[3].payload.dump(),
            ordered_json({{"trackingSessionId", id}, {"at", "2025-01-01T10:18:20+00:00"}, {"reason", "user"}}).dump());

  // Blocked: resume refused, pause and stop still work.
  start();
  ASSERT_TRUE(tracker->pauseTimer());
  // Blocking stops even a paused session, and the stop is dated with reason "policy".
  tracker->markBlocked();
  EXPECT_EQ(tracker->snapshot()["status"], "stopped") << "markBlocked stops the paused session";
  EXPECT_EQ(eventsOf("session.stop").back()["reason"], "policy");
}

// A blocked device refuses even a resume of a paused session, with no event written.
TEST_F(TrackerTest, ResumeIsRefusedOnABlockedDevice) {
  TrackerState state;
  state.config = kConfig;
  state.blocked = true;
  state.session = ActiveSession{"s-0", "p", "P", {}, {}, kStart, SessionStatus::Paused, 5, {}, kStart};
  tracker = std::make_shared<Tracker>(deps(), state);
  auto r = tracker->resumeTimer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "DEVICE_BLOCKED");
  EXPECT_TRUE(events().empty());
}

// Elapsed is the bank plus whole seconds since runningSince, never less than the bank. 40 + 10 =
// 50; 999 ms floors to 0; a clock an hour back adds 0; with no runningSince, only the bank counts.
TEST_F(TrackerTest, ElapsedNeverDropsBelowTheBankWhenTheClockGoesBack) {
  ActiveSession s{"s", "p", "P", {}, {}, kStart, SessionStatus::Running, 40, kStart, kStart};
  EXPECT_EQ(elapsedAt(s, kStart + 10s), 50);
  EXPECT_EQ(elapsedAt(s, kStart + 999ms), 40) << "under one second counts nothing";
  EXPECT_EQ(elapsedAt(s, kStart - 3600s), 40);
  s.runningSince.reset();
  EXPECT_EQ(elapsedAt(s, kStart + 10s), 40);

  loadConfigured();
  start();
  clock.setWall(kStart - 2h);
  // A wall clock two hours before the start gives a fresh session 0, not a negative value.
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 0);
}

TEST_F(TrackerTest, ASessionCrossingMidnightIsCreditedToTheNewDate) {
  clock.setUtcOffset(2h);                                                                        // local time is UTC+2
  // 21:50 UTC is 23:50 local, still 2025-03-01.
  clock.setWall(Instant{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 21h + 50min);  // 23:50 local
  ASSERT_TRUE(store->save_record("today", TodayTotal{"2025-03-01", 600}.toJson()));
  loadConfigured();
  EXPECT_EQ(tracker->snapshot()["todaySeconds"], 600);
  start();
  // Ticks advance one second each, so 600 ticks reach local midnight.
  ticks(600);
  EXPECT_EQ(tracker->snapshot()["todaySeconds"], 600) << "rolled over at midnight: 0 closed + 600 running";
  EXPECT_EQ(record("today")->dump(), R"({"date":"2025-03-01","seconds":600})") << "not written at rollover";
  clock.advance(1200s);
  ASSERT_TRUE(tracker->stopSession("user"));
  // The whole session, 600 + 1200 = 1800 s, is credited to the date of the stop. This replaces the
  // 600 stored for the previous date instead of adding to it.
  EXPECT_EQ(record("today")->dump(), R"({"date":"2025-03-02","seconds":1800})");
}

TEST_F(TrackerTest, RecoveryClosesALeftoverSessionAtItsAliveMark) {
  struct Case {
    const char* name;
    ActiveSession session;
    std::int64_t credited;
  };
  // The alive mark is 09:00:00 + 20 min = 09:20:00, the time at which recovery dates the stop.
  const Instant alive = kStart - 3600s + 20min;
  const Case cases[] = {
      {"running", {"s-r", "p", "P", {}, {}, kStart - 3600s, SessionStatus::Running, 100, kStart - 3600s, alive}, 1300},
      {"paused", {"s-p", "p", "P", {}, {}, kStart - 3600s, SessionStatus::Paused, 100, {}, alive}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own events from an empty outbox.
    clearOutbox();
    ASSERT_TRUE(store->save_record("today", TodayTotal{"2025-01-01", 50}.toJson()));
    ASSERT_TRUE(store->save_record("session", c.session.toJson()));
    // Loading finds the leftover session and closes it with reason "system".
    load();
    auto evs = events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].type, "session.stop");
    EXPECT_EQ(evs[0].payload.dump(), ordered_json({{"trackingSessionId", c.session.sessionId},
                                                   {"at", "2025-01-01T09:20:00+00:00"},
                                                   {"reason", "system"}})
                                         .dump());
    EXPECT_EQ(record("today")->at("seconds"), 50 + c.credited);
    EXPECT_FALSE(record("session"));
    EXPECT_EQ(tracker->snapshot()["status"], "stopped");
  }
}

TEST_F(TrackerTest, RecoveryNeverDatesTheStopBeforeTheLastPauseOrResume) {
  struct Case {
    const char* name;
    bool resumeLate;
    const char* stopAt;
  };
  const Case cases[] = {
      // Paused at 10:00:40, alive mark at 10:00:30: the pause is the session's last sign of life.
      {"paused", false, "2025-01-01T10:00:40+00:00"},
      // Resumed an hour later and killed five running ticks after.
      {"resumed late", true, "2025-01-01T11:00:40+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.setWall(kStart);
    // Reset the clock and drop today, so both cases start from the same empty total.
    ASSERT_TRUE(store->kv_delete("today"));
    loadConfigured();
    start();
    ticks(40);
    ASSERT_TRUE(tracker->pauseTimer());
    if (c.resumeLate) {
      clock.advance(1h);
      ASSERT_TRUE(tracker->resumeTimer());
      ticks(5);
    }
    clearOutbox();
    load();  // the next start-up, with the same store
    const auto stops = eventsOf("session.stop");
    ASSERT_EQ(stops.size(), 1u);
    // The stop is dated at the later of the alive mark and the last pause or resume.
    EXPECT_EQ(stops[0]["at"], c.stopAt);
    // In the late case, the stop falls at the resume itself, so the five later ticks add nothing
    // and only the 40 banked seconds count.
    EXPECT_EQ(record("today")->at("seconds"), 40) << "the banked time, and the late stretch up to its resume";
  }
}

TEST_F(TrackerTest, ATransitionWhoseSecondWriteFailsLeavesNothingStored) {
  // Everything stored, in a stable order: both tables, the counter included.
  auto dump = [this] {
    std::string out;
    auto collect = [](void* o, int n, char** values, char**) {
      auto* text = static_cast<std::string*>(o);
      for (int i = 0; i < n; ++i) *text += std::string(values[i] ? values[i] : "NULL") + "|";
      *text += "\n";
      return 0;
    };
    // Rows come back in key and sequence order, so two dumps compare as text.
    sqlite3_exec(store->connection(), "SELECT key, value FROM kv ORDER BY key", collect, &out, nullptr);
    sqlite3_exec(store->connection(), "SELECT sequence_no, event_id, type, payload FROM outbox ORDER BY sequence_no",
                 collect, &out, nullptr);
    return out;
  };
  // Runs `transition` while a trigger refuses one write (`when`, on `table`); it must report
  // the failure, and nothing of it may remain.
  auto refused = [&](const std::string& when, const std::function<bool()>& transition) {
    const std::string before = dump();
    // RAISE(ABORT) fails the matching statement. Every trigger below hits a write that comes after
    // the transition's first write, so the dump only matches if that earlier write is undone too.
    const std::string trigger = "CREATE TRIGGER refuse " + when + " BEGIN SELECT RAISE(ABORT, 'no'); END";
    ASSERT_EQ(sqlite3_exec(store->connection(), trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(transition());
    ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(dump(), before);
  };
  const std::string newSession = "BEFORE INSERT ON kv WHEN NEW.key = 'session'";
  const std::string changedSession = "BEFORE UPDATE ON kv WHEN NEW.key = 'session'";
  const std::string newToday = "BEFORE INSERT ON kv WHEN NEW.key = 'today'";

  Policy policy;
  policy.appTrackingEnabled = false;
  loadConfigured(policy);

  // Start: the event, then the session.
  refused(newSession, [&] { return bool(tracker->startTimer("p", "P", std::nullopt, std::nullopt)); });
  // The in-memory state is untouched as well: the refused start left the tracker stopped.
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");

  // Pause and resume: the event, then the session.
  start();
  ticks(10);
  refused(changedSession, [&] { return bool(tracker->pauseTimer()); });
  EXPECT_EQ(tracker->snapshot()["status"], "running");
  ASSERT_TRUE(tracker->pauseTimer());
  refused(changedSession, [&] { return bool(tracker->resumeTimer()); });
  EXPECT_EQ(tracker->snapshot()["status"], "paused");
  ASSERT_TRUE(tracker->resumeTimer());

  // Idle discard: the pause, then the resume, then the session.
  ticks(5);
  // 300 s of idle on one tick, then activity on the next, leaves an idle prompt pending.
  input.setIdleSeconds(300);
  ticks(1);
  input.setIdleSeconds(0);
  ticks(1);  // back: the prompt waits for an answer
  // A discard writes a pause, then a resume. Refusing the resume must also remove the pause
  // already appended.
  refused("BEFORE INSERT ON outbox WHEN NEW.type = 'session.resume'", [&] { return bool(tracker->resolveIdle(true)); });

  // Stop: the event, then today, then the session's removal. Paused, so that no activity
  // sample is closed (and stored) ahead of the stop.
  ASSERT_TRUE(tracker->pauseTimer());
  const auto elapsed = tracker->snapshot()["elapsedSeconds"];
  refused(newToday, [&] { return bool(tracker->stopSession("user")); });
  // A stop that failed at the today write leaves elapsed exactly as it was.
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], elapsed);

  // Server-side end (best effort, nothing to report): today, then the session's removal.
  refused("BEFORE DELETE ON kv WHEN OLD.key = 'session'", [&] {
    // endSessionByServer reports nothing, so the lambda returns false to satisfy the check and
    // only the unchanged store is tested.
    tracker->endSessionByServer(tracker->sessionSummary()->sessionId);
    return false;
  });

  // Recovery at the next start-up: the event, then today.
  refused(newToday,
          [&] { return bool(Tracker::load(deps(), [] { return Result<std::optional<std::string>>(std::nullopt); })); });
}

TEST_F(TrackerTest, AStopInTheFirstSecondAfterMidnightCreditsTheNewDay) {
  const Instant midnight{std::chrono::sys_days{std::chrono::year{2025} / 3 / 2}};
  const std::vector<std::string> ends = {"stop", "server end"};
  for (const auto& end : ends) {
    SCOPED_TRACE(end);
    clock.setWall(midnight - 10min);
    ASSERT_TRUE(store->save_record("today", TodayTotal{"2025-03-01", 100}.toJson()));
    loadConfigured();
    start();
    // 599 one-second ticks from 23:50:00 reach 23:59:59.
    ticks(599);  // 23:59:59; no tick of the new day yet
    // Now 00:00:00.5 on the new day. Elapsed is 600.5 s, which floors to 600.
    clock.advance(1500ms);
    if (end == "stop") {
      ASSERT_TRUE(tracker->stopSession("user"));
    } else {
      tracker->endSessionByServer(tracker->sessionSummary()->sessionId);
    }
    // Both endings credit the new date and drop the 100 stored for the day before.
    EXPECT_EQ(record("today")->dump(), R"({"date":"2025-03-02","seconds":600})");
    ticks(1);
    // The first tick of the new day keeps the 600 already credited instead of resetting it.
    EXPECT_EQ(tracker->snapshot()["todaySeconds"], 600);
  }
}

TEST_F(TrackerTest, RecoveryLeavesUndecodableSessionsAndDropsStoppedOnes) {
  ASSERT_TRUE(store->kv_put("session", "{not json"));
  load();
  // An undecodable session record is left exactly as stored.
  EXPECT_EQ(*store->kv_get("session"), std::optional<std::string>("{not json"));
  ActiveSession stopped{"s", "p", "P", {}, {}, kStart, SessionStatus::Stopped, 10, {}, kStart};
  ASSERT_TRUE(store->save_record("session", stopped.toJson()));
  load();
  // A stored session already marked stopped is removed, with no stop event.
  EXPECT_FALSE(record("session"));
  EXPECT_TRUE(events().empty());
}

TEST_F(TrackerTest, LoadReadsTheStoredRecords) {
  ASSERT_TRUE(store->save_record("config", kConfig.toJson()));
  ASSERT_TRUE(store->kv_put("policy", "not json"));
  ASSERT_TRUE(store->kv_put("preferences", R"({"screenshotSound":false})"));
  ASSERT_TRUE(store->kv_put("today", R"({"date":"2024-12-31","seconds":999})"));

  load(std::nullopt);
  auto snap = tracker->snapshot();
  EXPECT_EQ(snap["configured"], true) << "configured without a device key";
  EXPECT_EQ(snap["companyId"], "company-1");
  // An undecodable policy falls back to the defaults.
  EXPECT_EQ(snap["policy"], Policy{}.toJson());
  // Preferences missing a field get its default, here screenshotNotify true.
  EXPECT_EQ(snap["preferences"].dump(), R"({"screenshotNotify":true,"screenshotSound":false})");
  EXPECT_EQ(snap["todaySeconds"], 0);
  // A total for an earlier date reads as 0, but the stored record is not rewritten at load.
  EXPECT_EQ(*store->kv_get("today"), std::optional<std::string>(R"({"date":"2024-12-31","seconds":999})"));
  EXPECT_FALSE(tracker->deviceConfig()) << "no credentials without the key";

  load("k");
  ASSERT_TRUE(tracker->deviceConfig());
  EXPECT_EQ(tracker->deviceConfig()->deviceKey, "k");
  EXPECT_EQ(tracker->deviceConfig()->config, kConfig);

  auto failed =
      Tracker::load(deps(), []() -> Result<std::optional<std::string>> { return fail(AppError::keychain("locked")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "KEYCHAIN_ERROR");

  ASSERT_TRUE(store->kv_put("config", R"({"apiUrl":"x"})"));
  bool keyRead = false;
  auto unconfigured = Tracker::load(deps(), [&]() -> Result<std::optional<std::string>> {
    keyRead = true;
    return std::optional<std::string>("k");
  });
  ASSERT_TRUE(unconfigured);
  // With the config undecodable, load never calls the key reader.
  EXPECT_FALSE(keyRead) << "an undecodable config counts as absent";
  EXPECT_EQ((*unconfigured)->snapshot()["configured"], false);
}

TEST_F(TrackerTest, StoreFailuresStopTheOperationAtTheirStep) {
  loadConfigured();
  start();
  clock.advance(30s);
  // Outbox writes now fail, so every transition fails at its event append.
  breakOutbox();
  auto pause = tracker->pauseTimer();
  ASSERT_FALSE(pause);
  EXPECT_EQ(pause.error().code(), "STORAGE_ERROR");
  EXPECT_EQ(tracker->snapshot()["status"], "running") << "a pause not stored did not happen";

  // A stop also appends its event first, so it fails before touching today or the session.
  auto stop = tracker->stopSession("user");
  ASSERT_FALSE(stop);
  EXPECT_EQ(tracker->snapshot()["status"], "running") << "a stop not stored did not happen";
  // The session keeps running in memory and in the store, with 30 s elapsed.
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 30);
  EXPECT_TRUE(record("session"));
}

TEST_F(TrackerTest, DiscardIdleSpanIsCutAtTheSessionStart) {
  Policy policy;
  policy.idleHandling = "prompt";
  loadConfigured(policy);
  clock.advance(10s);
  start();  // started at 10:00:10
  // Idle since before the start: the user stopped touching the machine at 09:59:00.
  input.setIdleSeconds(300);
  clock.advance(230s);
  // Idle for 300 s at 10:04:00 means idle since 09:59:00, which is earlier than the 10:00:10
  // start.
  tracker->tick();  // idle 300 s at 10:04:00 -> idleSince 09:59:00
  input.setIdleSeconds(0);
  ticks(1);
  clearOutbox();
  auto snap = tracker->resolveIdle(true);
  ASSERT_TRUE(snap);
  auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  // The discarded span is cut at the session start, so the pause is dated 10:00:10, not 09:59:00.
  EXPECT_EQ(evs[0].payload["at"], "2025-01-01T10:00:10+00:00");
  EXPECT_EQ(evs[1].payload["at"], "2025-01-01T10:04:01+00:00");
  // The bank becomes -(10:04:01 − 10:00:10) = -231 s, which cancels the 231 s run since the start,
  // so elapsed reads 0.
  EXPECT_EQ(record("session")->at("bankedSeconds"), -231);
  EXPECT_EQ((*snap)["elapsedSeconds"], 0);
}

}  // namespace
}  // namespace vorn::testing
