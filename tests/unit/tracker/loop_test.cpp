// The tick: idle handling, activity samples, application usage, screenshot timing, alive mark.

#include <future>
#include <thread>

#include "core/tracker/tracker_loop.h"
#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

Policy policyWith(const std::string& idleHandling, std::uint32_t threshold = 5, bool appTracking = false) {
  Policy p;
  p.idleHandling = idleHandling;
  p.idleThresholdMinutes = threshold;
  p.appTrackingEnabled = appTracking;
  return p;
}

class IdleTest : public TrackerTest {
 protected:
  // Runs a session into an idle period of 300 s noticed at 10:05:00 and a return at 10:07:00.
  void goIdleAndReturn() {
    start();
    ticks(299);
    input.setIdleSeconds(300);
    ticks(1);  // 10:05:00, last input at 10:00:00
    input.setIdleSeconds(420);
    ticks(120);  // still away
    EXPECT_EQ(tracker->snapshot()["idle"], nullptr) << "no prompt while the user is away";
    input.setIdleSeconds(0);
    ticks(1);  // 10:07:01
  }
  std::vector<std::string> nonSampleTypes() {
    std::vector<std::string> out;
    for (auto& t : types()) {
      if (t != "activity.sample") out.push_back(t);
    }
    return out;
  }
};

TEST_F(IdleTest, KeepLeavesTheIdleTimeInTheSession) {
  loadConfigured(policyWith("keep"));
  goIdleAndReturn();
  EXPECT_EQ(nonSampleTypes(), (std::vector<std::string>{"session.start", "idle.transition", "idle.transition"}));
  auto idle = eventsOf("idle.transition");
  const std::string id = tracker->sessionSummary()->sessionId;
  EXPECT_EQ(idle[0].dump(), ordered_json({{"trackingSessionId", id},
                                          {"isIdle", true},
                                          {"idleSince", "2025-01-01T10:00:00+00:00"},
                                          {"thresholdMinutes", 5}})
                                .dump());
  EXPECT_EQ(idle[1].dump(),
            ordered_json({{"trackingSessionId", id}, {"isIdle", false}, {"thresholdMinutes", 5}}).dump());
  auto snap = tracker->snapshot();
  EXPECT_EQ(snap["elapsedSeconds"], 421);
  EXPECT_EQ(snap["idle"], nullptr);
  EXPECT_TRUE(notifier.shown().empty());
  EXPECT_TRUE(tracker->stateCopy().idleSince == std::nullopt);
}

TEST_F(IdleTest, DiscardTakesTheSpanOutAtOnce) {
  loadConfigured(policyWith("discard"));
  goIdleAndReturn();
  EXPECT_EQ(nonSampleTypes(), (std::vector<std::string>{"session.start", "idle.transition", "idle.transition",
                                                        "session.pause", "session.resume"}));
  auto pause = eventsOf("session.pause")[0];
  EXPECT_EQ(pause["at"], "2025-01-01T10:00:00+00:00");
  EXPECT_EQ(pause["reason"], "idle_discard");
  EXPECT_EQ(eventsOf("session.resume")[0]["at"], "2025-01-01T10:07:01+00:00");
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 0);
  EXPECT_EQ(record("session")->at("bankedSeconds"), -421);
  EXPECT_EQ(tracker->snapshot()["status"], "running");
  EXPECT_TRUE(windows.payloads("tracker://idle-return").empty());
}

TEST_F(IdleTest, PromptAsksAndResolveDiscardsUpToTheReturn) {
  loadConfigured(policyWith("prompt"));
  goIdleAndReturn();
  auto returns = windows.payloads("tracker://idle-return");
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns[0].dump(), R"({"since":"2025-01-01T10:00:00Z","minutes":7})");
  ASSERT_EQ(notifier.shown().size(), 1u);
  EXPECT_EQ(notifier.shown()[0].title, "You were idle");
  EXPECT_EQ(notifier.shown()[0].body, "No activity for 7 min. Keep or discard that time?");
  EXPECT_EQ(windows.mainWindowShown(), 1u);
  EXPECT_EQ(tracker->snapshot()["idle"].dump(), R"({"since":"2025-01-01T10:00:00Z","minutes":7})");

  // While the decision is pending no new idle period begins and the prompt is not repeated.
  input.setIdleSeconds(600);
  ticks(5);
  input.setIdleSeconds(0);
  ticks(55);  // the answer comes a minute after the return
  EXPECT_EQ(eventsOf("idle.transition").size(), 2u);
  EXPECT_EQ(notifier.shown().size(), 1u);

  clearOutbox();
  windows.clear();
  auto snap = tracker->resolveIdle(true);
  ASSERT_TRUE(snap);
  EXPECT_EQ(types(), (std::vector<std::string>{"session.pause", "session.resume"}));
  EXPECT_EQ(eventsOf("session.resume")[0]["at"], "2025-01-01T10:07:01+00:00") << "ends at the return";
  EXPECT_EQ((*snap)["idle"], nullptr);
  EXPECT_EQ((*snap)["elapsedSeconds"], 60);
  EXPECT_EQ(windows.payloads("tracker://state").size(), 1u);

  // Nothing pending: the snapshot, no push, no event.
  windows.clear();
  clearOutbox();
  ASSERT_TRUE(tracker->resolveIdle(true));
  EXPECT_TRUE(windows.emitted().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(IdleTest, PromptKeptByResolveSendsNothing) {
  loadConfigured(policyWith("anything else"));
  notifier.failNext();
  goIdleAndReturn();
  EXPECT_EQ(windows.payloads("tracker://idle-return").size(), 1u) << "a failed notification is ignored";
  clearOutbox();
  auto snap = tracker->resolveIdle(false);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ((*snap)["elapsedSeconds"], 421);
  EXPECT_EQ((*snap)["idle"], nullptr);
}

TEST_F(IdleTest, ThresholdZeroBehavesAsOneMinute) {
  loadConfigured(policyWith("keep", 0));
  start();
  input.setIdleSeconds(59);
  ticks(1);
  EXPECT_TRUE(eventsOf("idle.transition").empty());
  input.setIdleSeconds(60);
  ticks(1);
  auto idle = eventsOf("idle.transition");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]["thresholdMinutes"], 0);
  EXPECT_EQ(idle[0]["idleSince"], "2025-01-01T09:59:02+00:00");
}

TEST_F(IdleTest, PauseDropsTheIdlePeriodAndAPausedSessionIsNeverIdle) {
  loadConfigured(policyWith("prompt"));
  goIdleAndReturn();
  ASSERT_TRUE(tracker->pauseTimer());
  EXPECT_EQ(tracker->snapshot()["idle"], nullptr);
  input.setIdleSeconds(3600);
  ticks(3);
  EXPECT_EQ(eventsOf("idle.transition").size(), 2u);
  ASSERT_TRUE(tracker->resumeTimer());
  input.setIdleSeconds(0);
  ticks(1);
  EXPECT_EQ(eventsOf("idle.transition").size(), 2u) << "no coming-back event after a pause";
}

TEST_F(IdleTest, AFailedComingBackAppendIsRetriedOnTheNextActiveTick) {
  loadConfigured(policyWith("keep"));
  start();
  input.setIdleSeconds(300);
  ticks(1);
  ASSERT_EQ(sqlite3_exec(store->connection(), "ALTER TABLE outbox RENAME TO outbox_saved", nullptr, nullptr, nullptr),
            SQLITE_OK);
  input.setIdleSeconds(0);
  ticks(1);
  EXPECT_TRUE(tracker->stateCopy().idleSince.has_value());
  EXPECT_EQ(windows.payloads("tracker://state").size(), 3u) << "the push still happens";
  ASSERT_EQ(sqlite3_exec(store->connection(), "ALTER TABLE outbox_saved RENAME TO outbox", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ticks(1);
  EXPECT_FALSE(tracker->stateCopy().idleSince.has_value());
  EXPECT_EQ(eventsOf("idle.transition").size(), 2u);
}

TEST_F(IdleTest, AFailedDiscardKeepsTheIdlePeriodAndStoresNothingOfTheReturn) {
  loadConfigured(policyWith("discard"));
  start();
  ticks(10);
  input.setIdleSeconds(300);
  ticks(1);
  clearOutbox();
  const auto bank = record("session")->at("bankedSeconds");
  ASSERT_EQ(sqlite3_exec(store->connection(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.type = 'session.resume' "
                         "BEGIN SELECT RAISE(ABORT, 'no'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  input.setIdleSeconds(0);
  ticks(1);
  EXPECT_TRUE(events().empty()) << "neither the return nor a lone pause";
  EXPECT_EQ(record("session")->at("bankedSeconds"), bank);
  EXPECT_TRUE(tracker->stateCopy().idleSince.has_value());

  ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
  ticks(1);
  EXPECT_EQ(nonSampleTypes(), (std::vector<std::string>{"idle.transition", "session.pause", "session.resume"}));
  EXPECT_FALSE(tracker->stateCopy().idleSince.has_value());
}

// A notifier stuck in its D-Bus call until the test lets it go (or 5 s pass).
class StuckNotifier final : public Notifier {
 public:
  Capability capability() override { return {"test", CapabilityState::Ok, ""}; }
  Status notify(const Notification&) override {
    entered.set_value();
    releasedByTest = released.get_future().wait_for(5s) == std::future_status::ready;
    return ok();
  }
  std::promise<void> entered;
  std::promise<void> released;
  bool releasedByTest = false;
};

TEST_F(TrackerTest, TheIdleNotificationIsShownWithoutTheTrackerLock) {
  StuckNotifier stuck;
  ASSERT_TRUE(store->save_record("config", kConfig.toJson()));
  auto built =
      Tracker::load(TrackerDeps{*store, clock, random, input, foreground, stuck, windows, dir.path() / "screenshots"},
                    [] { return Result<std::optional<std::string>>(std::string("device-key")); });
  ASSERT_TRUE(built);
  auto& t = **built;
  ASSERT_TRUE(t.startTimer("p", "P", std::nullopt, std::nullopt));
  clock.advance(1s);
  input.setIdleSeconds(300);
  t.tick();
  input.setIdleSeconds(0);
  clock.advance(1s);
  std::thread loop([&] { t.tick(); });  // the return: prompt and notification
  ASSERT_EQ(stuck.entered.get_future().wait_for(60s), std::future_status::ready);

  // Another thread takes the tracker lock while the notifier is still stuck.
  std::thread command([&] { (void)t.pauseTimer(); });
  command.join();
  stuck.released.set_value();
  loop.join();
  EXPECT_TRUE(stuck.releasedByTest) << "the pause had to wait for the notification";
  EXPECT_EQ(t.snapshot()["status"], "paused");
}

TEST_F(TrackerTest, TenSecondSampleSplitsKeyboardAndMouse) {
  Policy policy;
  policy.appTrackingEnabled = false;
  loadConfigured(policy);
  start();
  // Seconds 1-10: input in 7 (4 with the mouse moving), idle in 3.
  const struct {
    std::uint32_t idle;
    int x;
  } seconds[] = {{0, 1}, {0, 2}, {0, 2}, {0, 3}, {2, 3}, {0, 3}, {3, 4}, {4, 4}, {0, 5}, {0, 6}};
  for (const auto& s : seconds) {
    input.setIdleSeconds(s.idle);
    input.setCursor(std::make_pair(s.x, 0));
    ticks(1);
  }
  auto samples = eventsOf("activity.sample");
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].dump(), ordered_json({{"trackingSessionId", tracker->sessionSummary()->sessionId},
                                             {"sampleAt", "2025-01-01T10:00:10+00:00"},
                                             {"sampleSeconds", 10},
                                             {"activeSeconds", 7},
                                             {"keyboardSignal", 3},
                                             {"mouseSignal", 4},
                                             {"isIdle", false},
                                             {"activeWindowApp", nullptr}})
                                   .dump());
  // A failed cursor read is no movement and forgets the last position.
  input.setCursor(std::nullopt);
  ticks(1);
  input.setCursor(std::make_pair(99, 99));
  ticks(3);
  ASSERT_TRUE(tracker->pauseTimer());
  samples = eventsOf("activity.sample");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[1]["sampleSeconds"], 4) << "a pause closes the partial sample";
  EXPECT_EQ(samples[1]["keyboardSignal"], 4);
  ASSERT_TRUE(tracker->resumeTimer());
  ticks(10);
  ASSERT_TRUE(tracker->pauseTimer());
  EXPECT_EQ(eventsOf("activity.sample").size(), 3u) << "a pause right after a sample emits none";
}

TEST_F(TrackerTest, ApplicationRecordsFollowTheAppInFrontAndDropShortVisits) {
  loadConfigured();
  start();
  foreground.set("/usr/bin/gedit", "Text Editor");
  ticks(5);  // opened at 10:00:01
  foreground.set("/usr/lib/firefox/firefox-bin", "Firefox");
  ticks(1);  // 10:00:06: editor closed after 5 s; browser opened
  foreground.set("/usr/bin/gedit", "Text Editor");
  ticks(1);  // 10:00:07: browser visit of 1 s dropped
  foreground.set("/opt/other/gedit2", "Text Editor");
  ticks(3);  // same display name: same record; the sample at 10:00:10 names it
  foreground.set("/usr/bin/blank", "  ");
  ticks(3);  // blank display name: the executable's file name
  foreground.set(std::nullopt);
  ticks(2);
  auto apps = eventsOf("app.session");
  const std::string id = tracker->sessionSummary()->sessionId;
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].dump(), ordered_json({{"trackingSessionId", id},
                                          {"appName", "Text Editor"},
                                          {"processName", "gedit"},
                                          {"startedAt", "2025-01-01T10:00:01+00:00"},
                                          {"endedAt", "2025-01-01T10:00:06+00:00"}})
                                .dump());
  EXPECT_EQ(apps[1]["startedAt"], "2025-01-01T10:00:07+00:00");
  EXPECT_EQ(apps[1]["endedAt"], "2025-01-01T10:00:11+00:00");
  EXPECT_EQ(apps[2]["appName"], "blank");
  EXPECT_EQ(apps[2]["processName"], "blank");
  EXPECT_EQ(eventsOf("activity.sample")[0]["activeWindowApp"], "Text Editor");

  // Open record closed by the stop.
  foreground.set("/usr/bin/\xff\xfeweird", "");
  ticks(3);
  ASSERT_TRUE(tracker->stopSession("user"));
  apps = eventsOf("app.session");
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[3]["appName"], "\xef\xbf\xbd\xef\xbf\xbdweird") << "bytes that are not UTF-8 are replaced";
}

TEST_F(TrackerTest, AppTrackingOffQueriesNothingAndNamesNoApp) {
  Policy policy;
  policy.appTrackingEnabled = false;
  loadConfigured(policy);
  foreground.set("/usr/bin/gedit", "Text Editor");
  start();
  ticks(20);
  EXPECT_EQ(foreground.queries(), 0u);
  for (const auto& s : eventsOf("activity.sample")) EXPECT_EQ(s["activeWindowApp"], nullptr);
}

TEST_F(TrackerTest, ActivityPercentOfTheBlock) {
  Policy policy;
  policy.appTrackingEnabled = false;
  loadConfigured(policy);
  start();
  EXPECT_EQ(tracker->snapshot()["activityPercent"], nullptr);
  for (int i = 0; i < 12; ++i) {
    input.setIdleSeconds(i < 7 ? 0 : 3);
    ticks(1);
  }
  const auto snap = tracker->snapshot();
  EXPECT_EQ(snap["activityPercent"].dump(), "58.0");
  ASSERT_TRUE(tracker->stopSession("user"));
  EXPECT_EQ(tracker->snapshot()["activityPercent"], nullptr);
}

TEST(ActivityPercent, ExactHalvesRoundAwayFromZero) {
  const auto reference = [](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t q = 100 * a / b, rem = 100 * a % b;
    return q + (2 * rem >= b ? 1 : 0);
  };
  int halves = 0;
  for (std::uint32_t b = 1; b <= 600; ++b) {
    for (std::uint32_t a = 0; a <= b; ++a) {
      if (2 * (100 * a % b) == b) ++halves;
      ASSERT_EQ(activityPercentOf(a, b), std::optional<double>(reference(a, b))) << a << " of " << b;
    }
  }
  EXPECT_GT(halves, 500) << "the loop must meet the exact halves it is about";
  EXPECT_FALSE(activityPercentOf(0, 0));
}

TEST_F(TrackerTest, ActivityPercentShowsTwentyThreeOfFortyAsFiftyEight) {
  TrackerState state;
  state.blockActiveTicks = 23;
  state.blockTicks = 40;
  Tracker t(deps(), state);
  EXPECT_EQ(t.snapshot()["activityPercent"].dump(), "58.0");
}

class ScheduleTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    Policy policy;
    policy.screenshotsPerBlock = 5;
    policy.appTrackingEnabled = false;
    loadConfigured(policy);
  }
};

TEST_F(ScheduleTest, AtMostThreeTimesPerBlockInsideItsBounds) {
  start();
  ticks(1);
  const auto first = tracker->stateCopy();
  const std::int64_t blockStart = unixSeconds(kStart);
  ASSERT_EQ(first.scheduleBlock, blockStart / 600);
  ASSERT_LE(first.screenshotSchedule.size(), 3u);
  // Run ten blocks with seeded draws: every capture lies inside [5, 594] of its block.
  ticks(6000);
  ASSERT_GE(captures.size(), 25u);
  EXPECT_LE(captures.size(), 30u);
  for (const auto& c : captures) {
    const auto offset = unixSeconds(c.capturedAt) % 600;
    EXPECT_GE(offset, 5);
    EXPECT_LE(offset, 594);
  }
}

TEST_F(ScheduleTest, ABlockEnteredMidwayLosesPastDrawsAndCapturesCarryTheActivity) {
  clock.advance(400s);  // 10:06:40, offset 400 of the block
  start();
  random.queueUniform(500);
  random.queueUniform(100);  // already past: lost
  random.queueUniform(449);
  ticks(1);
  const std::int64_t blockStart = unixSeconds(kStart);
  EXPECT_EQ(tracker->stateCopy().screenshotSchedule, (std::vector<std::int64_t>{blockStart + 449, blockStart + 500}));
  input.setIdleSeconds(2);
  ticks(48);  // offset 449
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].capturedAt, kStart + 449s);
  EXPECT_EQ(captures[0].sessionId, tracker->sessionSummary()->sessionId);
  ASSERT_TRUE(captures[0].activityPercent);
  EXPECT_DOUBLE_EQ(*captures[0].activityPercent, 2.04) << "1 active tick of 49";

  // Times reached during a pause are taken one per tick after the resume.
  random.queueUniform(5);
  ASSERT_TRUE(tracker->pauseTimer());
  clock.advance(600s);
  ASSERT_TRUE(tracker->resumeTimer());
  ticks(1);
  EXPECT_EQ(captures.size(), 1u) << "a new block draws a new schedule";
}

TEST_F(ScheduleTest, NoScreenshotsMeansNoSchedule) {
  Policy policy;
  policy.screenshotsPerBlock = 0;
  tracker->applyPolicy(policy);
  start();
  ticks(1200);
  EXPECT_TRUE(captures.empty());
  EXPECT_TRUE(tracker->stateCopy().screenshotSchedule.empty());
}

TEST_F(ScheduleTest, TimesPassedDuringAPauseAreTakenOnePerTickAfterTheResume) {
  start();
  random.queueUniform(20);
  random.queueUniform(30);
  random.queueUniform(40);
  ticks(10);
  ASSERT_TRUE(tracker->pauseTimer());
  clock.advance(100s);
  ASSERT_TRUE(tracker->resumeTimer());
  ticks(1);
  EXPECT_EQ(captures.size(), 1u);
  ticks(1);
  EXPECT_EQ(captures.size(), 2u);
  ticks(1);
  EXPECT_EQ(captures.size(), 3u);
  ticks(10);
  EXPECT_EQ(captures.size(), 3u);
}

TEST_F(TrackerTest, AliveMarkOnEveryThirtiethRunningTickAcrossPauses) {
  loadConfigured();
  start();
  auto alive = [&] { return record("session")->at("lastAliveAt").get<std::string>(); };
  ticks(29);
  EXPECT_EQ(alive(), "2025-01-01T10:00:00Z");
  ticks(1);
  EXPECT_EQ(alive(), "2025-01-01T10:00:30Z");
  ticks(20);
  ASSERT_TRUE(tracker->pauseTimer());
  ticks(100);  // paused ticks do not count
  EXPECT_EQ(alive(), "2025-01-01T10:00:50Z") << "the pause refreshes the mark";
  ASSERT_TRUE(tracker->resumeTimer());
  ticks(9);
  EXPECT_EQ(alive(), "2025-01-01T10:02:30Z") << "and so does the resume";
  ticks(1);  // 60th running tick, at 10:02:40
  EXPECT_EQ(alive(), "2025-01-01T10:02:40Z");
  ticks(30);
  EXPECT_EQ(alive(), "2025-01-01T10:03:10Z");
}

TEST_F(TrackerTest, TheLoopTicksAtOnceAndCatchesUpMissedSeconds) {
  loadConfigured();
  int n = 0;
  TrackerLoop loop(clock, [&] { ++n; });
  EXPECT_EQ(loop.runDue(), 1u) << "the first tick fires at once";
  EXPECT_EQ(loop.runDue(), 0u);
  clock.advance(999ms);
  EXPECT_EQ(loop.runDue(), 0u);
  clock.advance(1ms);
  EXPECT_EQ(loop.runDue(), 1u);
  clock.advance(5500ms);
  EXPECT_EQ(loop.runDue(), 5u) << "missed ticks run back to back";
  EXPECT_EQ(n, 7);
}

TEST_F(TrackerTest, TheLoopThreadTicksTheTracker) {
  loadConfigured();
  TrackerLoop loop(clock, tracker);
  loop.start();
  ASSERT_TRUE(loop.waitForTicks(1, 10s));
  clock.advance(3s);
  loop.poke();
  ASSERT_TRUE(loop.waitForTicks(4, 10s));
  loop.stop();
  EXPECT_GE(windows.payloads("tracker://state").size(), 4u);
}

}  // namespace
}  // namespace vorn::testing
