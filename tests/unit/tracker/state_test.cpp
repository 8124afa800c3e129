// The snapshot, the tray tooltip, preferences and the server-driven changes.

#include <sqlite3.h>

#include "core/tracker/tray_tooltip.h"
#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

// With no config or policy stored, every member takes its fallback: the default policy, no company
// and a stopped status. Screenshots report the mechanism "none" as unsupported, while the fake
// platform pieces report "ok".
TEST_F(TrackerTest, SnapshotOfAnUnregisteredDevice) {
  load();
  const auto snap = tracker->snapshot();
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  // The key list pins the member order as well as the set, since ordered_json keeps insertion
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "companyId", "blocked", "status", "session", "elapsedSeconds",
                                            "todaySeconds", "policy", "idle", "online", "queueSize",
                                            "pendingScreenshots", "lastSyncAt", "lastRejection", "activityPercent",
                                            "preferences", "capabilities"}));
  // The full dump fixes each value's JSON form, such as null for the absent session, idle period,
  // sync time, rejection and activity percent.
  EXPECT_EQ(snap.dump(),
            R"({"configured":false,"companyId":null,"blocked":false,"status":"stopped","session":null,)"
            R"("elapsedSeconds":0,"todaySeconds":0,"policy":{"trackingEnabled":true,"idleThresholdMinutes":5,)"
            R"("idleHandling":"prompt","screenshotsPerBlock":0,"screenshotMemberSelfView":true,)"
            R"("appTrackingEnabled":true,"manualTimeAllowed":true},"idle":null,"online":true,"queueSize":0,)"
            R"("pendingScreenshots":0,"lastSyncAt":null,"lastRejection":null,"activityPercent":null,)"
            R"("preferences":{"screenshotNotify":true,"screenshotSound":true},"capabilities":)"
            R"({"idle":{"mechanism":"fake","state":"ok","detail":""},)"
            R"("apps":{"mechanism":"fake","state":"ok","detail":""},)"
            R"("screenshots":{"mechanism":"none","state":"unsupported","detail":""},)"
            R"("tray":{"mechanism":"fake","state":"ok","detail":""},)"
            R"("notifications":{"mechanism":"fake","state":"ok","detail":""}}})");
}

TEST_F(TrackerTest, SnapshotCountsTheQueuesAndAddsTheRunningSessionToToday) {
  // The stored total carries the fake clock's date, so it counts: 100 stored seconds plus the
  // running session's 65 give todaySeconds 165.
  ASSERT_TRUE(store->save_record("today", TodayTotal{"2025-01-01", 100}.toJson()));
  loadConfigured();
  start();
  // No tick runs, so elapsedSeconds is taken from the clock rather than from counted ticks.
  clock.advance(65s);
  store->insert_screenshots(
      {PendingScreenshot{"e1", "s", "2025-01-01T10:00:00+00:00", 0, 10, 10, {}, "/a", "/b", {}, 0}});
  auto snap = tracker->snapshot();
  EXPECT_EQ(snap["configured"], true);
  EXPECT_EQ(snap["companyId"], "company-1");
  EXPECT_EQ(snap["elapsedSeconds"], 65);
  EXPECT_EQ(snap["todaySeconds"], 165);
  // The only queued event is the one the start left, since no tick has run to add samples.
  EXPECT_EQ(snap["queueSize"], 1);
  EXPECT_EQ(snap["pendingScreenshots"], 1);
  EXPECT_EQ(snap["session"], tracker->stateCopy().session->toJson());
  // Dropping the table makes the count query fail; the snapshot is still built and reports 0
  // rather than an error.
  ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TABLE screenshots", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(tracker->snapshot()["pendingScreenshots"], 0) << "a failed count shows 0";
}

TEST(TrayTooltipText, FollowsTheSnapshot) {
  // Minutes and seconds are two digits, hours are neither wrapped at 24 nor padded, and a negative
  // value keeps its sign in front.
  EXPECT_EQ(formatElapsed(309), "0:05:09");
  EXPECT_EQ(formatElapsed(43200), "12:00:00");
  EXPECT_EQ(formatElapsed(360001), "100:00:01");
  EXPECT_EQ(formatElapsed(-309), "-0:05:09");
  const ordered_json session{{"projectName", "Website"}};
  // A minimal snapshot of the four members these cases vary.
  auto snap = [&](const char* status, bool withSession, bool blocked, std::int64_t elapsed) {
    return ordered_json{{"blocked", blocked},
                        {"status", status},
                        {"session", withSession ? session : ordered_json(nullptr)},
                        {"elapsedSeconds", elapsed}};
  };
  EXPECT_EQ(tooltipText(snap("running", true, false, 3909)), "Tracking 1:05:09 \u00b7 Website");
  // A paused session's text wins over the blocked flag; only a stopped state without a session
  // shows the block.
  EXPECT_EQ(tooltipText(snap("paused", true, true, 3909)), "Paused 1:05:09 \u00b7 Website");
  EXPECT_EQ(tooltipText(snap("stopped", false, true, 0)), "Vorn \u2014 device blocked");
  EXPECT_EQ(tooltipText(snap("stopped", false, false, 0)), "Vorn \u2014 not tracking");
  EXPECT_EQ(tooltipText(snap("running", false, false, 10)), "Vorn \u2014 not tracking")
      << "a status without a session reads as not tracking";
}

TEST_F(TrackerTest, TheTrayIsSetOnlyWhenTheTextChanges) {
  loadConfigured();
  tracker->pushState();
  tracker->pushState();
  EXPECT_EQ(windows.tooltips(), (std::vector<std::string>{"Vorn \u2014 not tracking"}))
      << "the first push sets the initial text, the second nothing";
  start();
  ticks(2);
  ASSERT_TRUE(tracker->pauseTimer());
  ticks(3);
  // The three paused ticks push the state but leave the text at 0:00:02, so they add no tooltip.
  EXPECT_EQ(windows.tooltips(),
            (std::vector<std::string>{"Vorn \u2014 not tracking", "Tracking 0:00:00 \u00b7 Website",
                                      "Tracking 0:00:01 \u00b7 Website", "Tracking 0:00:02 \u00b7 Website",
                                      "Paused 0:00:02 \u00b7 Website"}));
  // Every push also reaches the windows, in the same order.
  EXPECT_EQ(windows.payloads("tracker://state").size(), 2u + 1u + 2u + 1u + 3u);
}

TEST_F(TrackerTest, SetPreferencesStoresBothKeysAndPushes) {
  load();
  ASSERT_TRUE(tracker->setPreferences(Preferences{false, false}));
  // Decoding fills the absent screenshotNotify with true, so this call replaces the whole pair and
  // does not keep the first call's false.
  auto snap = tracker->setPreferences(*Preferences::fromJson(json{{"screenshotSound", false}}));
  ASSERT_TRUE(snap);
  // kv_get returns a result holding an optional, hence the dereference and the comparison with an
  // optional.
  EXPECT_EQ(*store->kv_get("preferences"),
            std::optional<std::string>(R"({"screenshotNotify":true,"screenshotSound":false})"));
  EXPECT_EQ((*snap)["preferences"].dump(), R"({"screenshotNotify":true,"screenshotSound":false})");
  EXPECT_EQ(tracker->preferences(), (Preferences{true, false}));
  EXPECT_EQ(windows.payloads("tracker://state").size(), 2u);

  // With the kv table gone, the write fails and the call returns STORAGE_ERROR before memory is
  // changed.
  ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TABLE kv", nullptr, nullptr, nullptr), SQLITE_OK);
  auto failed = tracker->setPreferences(Preferences{false, true});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "STORAGE_ERROR");
  EXPECT_EQ(tracker->preferences(), (Preferences{true, false})) << "memory unchanged";
}

TEST_F(TrackerTest, PolicyUpdates) {
  loadConfigured();
  start();
  Policy on;
  on.screenshotsPerBlock = 2;
  tracker->applyPolicy(on);
  EXPECT_EQ(tracker->snapshot()["status"], "running");
  EXPECT_EQ(record("policy")->at("screenshotsPerBlock"), 2);
  // Pausing first shows that turning tracking off stops a paused session too, with the reason
  // "policy".
  ASSERT_TRUE(tracker->pauseTimer());
  Policy off;
  off.trackingEnabled = false;
  tracker->applyPolicy(off);
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");
  EXPECT_EQ(eventsOf("session.stop").at(0)["reason"], "policy");
  EXPECT_EQ(tracker->snapshot()["policy"]["trackingEnabled"], false);
  EXPECT_EQ(record("policy")->at("trackingEnabled"), false);
}

TEST_F(TrackerTest, BlockedDevice) {
  loadConfigured();
  // Clearing the window host leaves only markBlocked's own pushes to count.
  windows.clear();
  tracker->markBlocked();
  // With no session running, blocking queues no event at all.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(windows.payloads("tracker://state").size(), 1u);
  EXPECT_EQ(windows.tooltips().back(), "Vorn \u2014 device blocked");
  // A second call keeps the device blocked; it does not toggle the flag.
  tracker->markBlocked();
  EXPECT_EQ(tracker->snapshot()["blocked"], true);
  EXPECT_EQ(tracker->startTimer("p", "P", std::nullopt, std::nullopt).error().code(), "DEVICE_BLOCKED");

  // A new registration lifts the block and replaces the device key.
  tracker->applyRegistration(kConfig, "new-key", Policy{});
  EXPECT_EQ(tracker->snapshot()["blocked"], false);
  EXPECT_EQ(tracker->deviceConfig()->deviceKey, "new-key");
}

TEST_F(TrackerTest, ABlockedDeviceIsMarkedBeforeItsSessionStops) {
  loadConfigured();
  start();
  // After the clear, pushes.front() is the first push markBlocked makes.
  windows.clear();
  tracker->markBlocked();
  const auto pushes = windows.payloads("tracker://state");
  ASSERT_FALSE(pushes.empty());
  // The stop's own push already shows the device blocked: no start could land in between.
  EXPECT_EQ(pushes.front()["status"], "stopped");
  EXPECT_EQ(pushes.front()["blocked"], true);
  EXPECT_EQ(eventsOf("session.stop").at(0)["reason"], "policy");
}

TEST_F(TrackerTest, ABlockedDeviceWhoseStopCannotBeStoredRunsNoTimer) {
  loadConfigured();
  start();
  // The trigger makes only the session.stop append fail; other event types and tables stay
  // writable.
  ASSERT_EQ(sqlite3_exec(store->connection(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.type = 'session.stop' "
                         "BEGIN SELECT RAISE(ABORT, 'no'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  tracker->markBlocked();
  // The timer still stops in memory even though its stop event could not be queued.
  EXPECT_FALSE(tracker->sessionSummary());
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");
  EXPECT_TRUE(record("session")) << "left whole for the next start-up's recovery";
}

TEST_F(TrackerTest, ServerSideEndCreditsTodayWithoutAnEvent) {
  loadConfigured();
  // An id that matches no running session changes nothing but pushes the state once.
  tracker->endSessionByServer("s-unknown");
  EXPECT_EQ(windows.payloads("tracker://state").size(), 1u) << "no session: only a push";
  start();
  // An open application and counted sample ticks give the end something to drop, as the state
  // checks below show.
  foreground.set("/usr/bin/gedit", "Editor");
  ticks(15);
  clearOutbox();
  tracker->endSessionByServer(tracker->sessionSummary()->sessionId);
  EXPECT_TRUE(events().empty()) << "neither a stop, a sample nor an application record";
  EXPECT_FALSE(record("session"));
  // The 15 ticked seconds reach today's total even though no event is queued for them.
  EXPECT_EQ(record("today")->at("seconds"), 15);
  auto st = tracker->stateCopy();
  EXPECT_FALSE(st.session);
  EXPECT_FALSE(st.currentApp);
  EXPECT_EQ(st.sampleTicks, 0u);
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");
}

TEST_F(TrackerTest, AServerSideEndOfAnOlderSessionLeavesTheRunningOneAlone) {
  loadConfigured();
  start();
  const std::string first = tracker->sessionSummary()->sessionId;
  ticks(20);
  ASSERT_TRUE(tracker->stopSession("user"));
  start();
  const std::string second = tracker->sessionSummary()->sessionId;
  ticks(5);
  const auto before = types();

  // What the sync loop does when the server refuses the first session's start.
  tracker->endSessionByServer(first);
  EXPECT_EQ(tracker->sessionSummary()->sessionId, second);
  EXPECT_EQ(tracker->snapshot()["status"], "running");
  EXPECT_EQ(types(), before) << "no stop for the running session; its start stays queued";
  EXPECT_EQ(record("session")->at("sessionId"), second);
  // Today holds only the first session's 20 stopped seconds; the running session's 5 are credited
  // when it ends, giving 25 below.
  EXPECT_EQ(record("today")->at("seconds"), 20);

  tracker->endSessionByServer(second);
  EXPECT_FALSE(tracker->sessionSummary());
  EXPECT_EQ(record("today")->at("seconds"), 25);
}

TEST_F(TrackerTest, SyncIndicatorsAndCopies) {
  load();
  EXPECT_FALSE(tracker->deviceConfig());
  EXPECT_FALSE(tracker->sessionSummary());
  tracker->setOnline(false, false);
  EXPECT_EQ(tracker->snapshot()["online"], false);
  // Going offline without a sync leaves lastSyncAt null; only the second flag being true records a
  // sync time.
  EXPECT_EQ(tracker->snapshot()["lastSyncAt"], nullptr);
  clock.advance(1500ms);
  tracker->setOnline(true, true);
  EXPECT_EQ(tracker->snapshot()["online"], true);
  // Milliseconds are kept: 10:00:00 plus 1500 ms is written as 10:00:01.500Z.
  EXPECT_EQ(tracker->snapshot()["lastSyncAt"], "2025-01-01T10:00:01.500Z");
  tracker->setLastRejection("Timer was not accepted: overlap");
  EXPECT_EQ(tracker->snapshot()["lastRejection"], "Timer was not accepted: overlap");

  // Registering makes starting possible, and starting a new session clears the last rejection.
  tracker->applyRegistration(kConfig, "k", Policy{});
  ASSERT_TRUE(tracker->startTimer("p", "P", std::nullopt, std::nullopt));
  EXPECT_EQ(tracker->snapshot()["lastRejection"], nullptr) << "cleared by a new session";
  EXPECT_EQ(tracker->sessionSummary()->status, SessionStatus::Running);
}

TEST_F(TrackerTest, SignOutResetKeepsPolicyAndPreferences) {
  Policy policy;
  policy.idleHandling = "keep";
  // Today's total holds 500 seconds for the current date, so 0 after the reset shows it was
  // dropped.
  ASSERT_TRUE(store->save_record("today", TodayTotal{"2025-01-01", 500}.toJson()));
  loadConfigured(policy);
  tracker->markBlocked();
  tracker->signOutReset();
  auto snap = tracker->snapshot();
  EXPECT_EQ(snap["configured"], false);
  EXPECT_EQ(snap["blocked"], false);
  EXPECT_EQ(snap["todaySeconds"], 0);
  EXPECT_EQ(snap["policy"]["idleHandling"], "keep");
  EXPECT_FALSE(tracker->deviceConfig());
}

}  // namespace
}  // namespace vorn::testing
