// A machine that sleeps with a timer running: the slept span goes through the idle handling,
// told by the wall clock running on while the monotonic one stood still, or by the system's
// own signal.

#include <sqlite3.h>

#include "platform/fake/fake_sleep_monitor.h"
#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

Policy handling(const std::string& idleHandling) {
  Policy p;
  p.idleHandling = idleHandling;
  p.idleThresholdMinutes = 5;
  p.appTrackingEnabled = false;
  return p;
}

class SleepTest : public TrackerTest {
 protected:
  // A session started at 10:00:00 and ticked up to 10:00:03, with an empty outbox.
  void startAndTick(const Policy& policy) {
    loadConfigured(policy);
    start();
    ticks(3);
    clearOutbox();
  }

  // The suspend as Linux sees it: the wall clock runs on, the monotonic clock stands still;
  // the first tick after it comes one monotonic second later.
  void sleepFor(std::chrono::seconds slept) {
    clock.setWall(clock.now() + slept);
    ticks(1);
  }

  std::string sessionId() { return tracker->stateCopy().session->sessionId; }

  // The outbox as [[type, payload], ...], activity samples left out.
  std::string queued() {
    ordered_json out = ordered_json::array();
    for (const auto& e : events()) {
      if (e.type != "activity.sample") out.push_back(ordered_json::array({e.type, e.payload}));
    }
    return out.dump();
  }

  std::string expected(std::initializer_list<std::pair<const char*, ordered_json>> list) {
    ordered_json out = ordered_json::array();
    for (const auto& [type, payload] : list) out.push_back(ordered_json::array({type, payload}));
    return out.dump();
  }

  ordered_json wentIdle(const char* since) {
    return {{"trackingSessionId", sessionId()}, {"isIdle", true}, {"idleSince", since}, {"thresholdMinutes", 5}};
  }
  ordered_json cameBack() { return {{"trackingSessionId", sessionId()}, {"isIdle", false}, {"thresholdMinutes", 5}}; }
  // What a discarded idle period from `since` to the return `back` queues.
  std::string discarded(const char* since, const char* back) {
    return expected({{"idle.transition", wentIdle(since)},
                     {"idle.transition", cameBack()},
                     {"session.pause", {{"trackingSessionId", sessionId()}, {"at", since}, {"reason", "idle_discard"}}},
                     {"session.resume", {{"trackingSessionId", sessionId()}, {"at", back}}}});
  }
};

// Two hours of wall time over one monotonic second, the user typing again at the first tick
// after the wake (12:00:04): an idle period from the last tick before the sleep (10:00:03).
class SleepHandlingTest : public SleepTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SleepHandlingTest, ATwoHourSleepGoesThroughTheIdleHandling) {
  const std::string policy = GetParam();
  startAndTick(handling(policy));
  sleepFor(2h);

  auto snap = tracker->snapshot();
  if (policy == "keep") {
    EXPECT_EQ(queued(),
              expected({{"idle.transition", wentIdle("2025-01-01T10:00:03+00:00")}, {"idle.transition", cameBack()}}));
    EXPECT_EQ(snap["elapsedSeconds"], 7204);
    EXPECT_EQ(snap["idle"], nullptr);
  } else if (policy == "discard") {
    EXPECT_EQ(queued(), discarded("2025-01-01T10:00:03+00:00", "2025-01-01T12:00:04+00:00"));
    EXPECT_EQ(snap["elapsedSeconds"], 3);
    EXPECT_EQ(snap["todaySeconds"], 3);
    EXPECT_EQ(snap["idle"], nullptr);
  } else {
    EXPECT_EQ(queued(),
              expected({{"idle.transition", wentIdle("2025-01-01T10:00:03+00:00")}, {"idle.transition", cameBack()}}));
    EXPECT_EQ(snap["idle"].dump(), R"({"since":"2025-01-01T10:00:03Z","minutes":120})");
    auto returns = windows.payloads("tracker://idle-return");
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].dump(), R"({"since":"2025-01-01T10:00:03Z","minutes":120})");
    ASSERT_EQ(notifier.shown().size(), 1u);
    EXPECT_EQ(notifier.shown()[0].body, "No activity for 120 min. Keep or discard that time?");
    // The answer takes the sleep out, up to the return.
    clock.advance(30s);
    auto resolved = tracker->resolveIdle(true);
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)["elapsedSeconds"], 3 + 30);
    EXPECT_EQ(queued(), discarded("2025-01-01T10:00:03+00:00", "2025-01-01T12:00:04+00:00"));
  }
}

INSTANTIATE_TEST_SUITE_P(Handling, SleepHandlingTest, ::testing::Values("keep", "discard", "prompt"));

// While the machine sleeps the desktop's idle counter stands still too: the user who does not
// touch anything after the wake is still away, and the return comes with the first input.
TEST_F(SleepTest, TheReturnIsTheFirstInputAfterTheWake) {
  startAndTick(handling("discard"));
  input.setIdleSeconds(3);
  sleepFor(2h);  // 12:00:04
  input.setIdleSeconds(4);
  ticks(5);
  EXPECT_EQ(queued(), expected({{"idle.transition", wentIdle("2025-01-01T10:00:03+00:00")}}));
  input.setIdleSeconds(0);
  ticks(1);  // 12:00:10
  EXPECT_EQ(queued(), discarded("2025-01-01T10:00:03+00:00", "2025-01-01T12:00:10+00:00"));
}

// An idle period that began before the sleep runs through it: one period, from the last input.
TEST_F(SleepTest, AnIdlePeriodUnderWayCoversTheSleep) {
  startAndTick(handling("discard"));
  ticks(296);
  input.setIdleSeconds(300);
  ticks(1);  // 10:05:00, last input at 10:00:00
  sleepFor(2h);
  input.setIdleSeconds(0);
  ticks(1);  // 12:05:02
  EXPECT_EQ(queued(), discarded("2025-01-01T10:00:00+00:00", "2025-01-01T12:05:02+00:00"));
}

enum class NotIdle {
  WallStepOfNineSeconds,
  SleepShorterThanTheThreshold,
  WallClockSetBack,
  PausedSession,
  SessionStartedAfterTheWake
};

std::string notIdleName(const ::testing::TestParamInfo<NotIdle>& info) {
  static const char* const names[] = {"WallStepOfNineSeconds", "SleepShorterThanTheThreshold", "WallClockSetBack",
                                      "PausedSession", "SessionStartedAfterTheWake"};
  return names[static_cast<int>(info.param)];
}

class NotIdleTest : public SleepTest, public ::testing::WithParamInterface<NotIdle> {};

TEST_P(NotIdleTest, StaysInTheSession) {
  startAndTick(handling("discard"));
  std::int64_t elapsed = 0;
  switch (GetParam()) {
    case NotIdle::WallStepOfNineSeconds:  // such as a time service makes
      sleepFor(9s);
      elapsed = 13;
      break;
    case NotIdle::SleepShorterThanTheThreshold:
      sleepFor(4min);
      elapsed = 244;
      break;
    case NotIdle::WallClockSetBack:
      sleepFor(-1h);
      elapsed = 0;  // before the session's start: only the banked seconds, none yet
      break;
    case NotIdle::PausedSession:
      ASSERT_TRUE(tracker->pauseTimer());
      sleepFor(2h);
      ASSERT_TRUE(tracker->resumeTimer());
      ticks(1);
      clearOutbox();
      elapsed = 4;
      break;
    case NotIdle::SessionStartedAfterTheWake:  // the first tick after the wake sees the gap
      ASSERT_TRUE(tracker->stopSession("user"));
      clock.setWall(clock.now() + 2h);
      start();
      clearOutbox();
      ticks(1);
      elapsed = 1;
      break;
  }
  EXPECT_EQ(queued(), "[]");
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], elapsed);
  EXPECT_FALSE(tracker->stateCopy().idleSince.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, NotIdleTest,
                         ::testing::Values(NotIdle::WallStepOfNineSeconds, NotIdle::SleepShorterThanTheThreshold,
                                           NotIdle::WallClockSetBack, NotIdle::PausedSession,
                                           NotIdle::SessionStartedAfterTheWake),
                         notIdleName);

// The system's signal tells of the sleep by itself, even where the monotonic clock runs through
// it; and the tick after the wake does not take the same span a second time.
class SleepSignalTest : public SleepTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SleepSignalTest, StartsTheIdlePeriodAtTheWake) {
  const bool monotonicRuns = GetParam();
  fake::FakeSleepMonitor monitor;
  startAndTick(handling("discard"));
  tracker->followSleep(monitor);
  ASSERT_TRUE(monitor.watched());

  monitor.signal(true);
  EXPECT_EQ(queued(), "[]");
  if (monotonicRuns) {
    clock.advance(2h);
  } else {
    clock.setWall(clock.now() + 2h);
  }
  monitor.signal(false);  // 12:00:03
  EXPECT_EQ(queued(), expected({{"idle.transition", wentIdle("2025-01-01T10:00:03+00:00")}}));
  EXPECT_EQ(windows.payloads("tracker://state").back()["elapsedSeconds"], 7203) << "the wake pushes the state";

  ticks(1);  // 12:00:04, the user is back
  EXPECT_EQ(queued(), discarded("2025-01-01T10:00:03+00:00", "2025-01-01T12:00:04+00:00"));
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 3);
}

INSTANTIATE_TEST_SUITE_P(Clocks, SleepSignalTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MonotonicRunsThrough" : "MonotonicStandsStill");
                         });

// An idle period whose start could not be stored has not begun: the state does not say idle
// (a later return would otherwise be sent without its start), and once the outbox takes writes
// again the next tick begins the period where it really began.
enum class IdleBegins { InputIdle, SleepGap, SleepSignal };

class IdleStartNotStoredTest : public SleepTest, public ::testing::WithParamInterface<IdleBegins> {
 protected:
  void refuseIdleEvents(bool refuse) {
    const char* sql = refuse ? "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.type = 'idle.transition' "
                               "BEGIN SELECT RAISE(ABORT, 'no'); END"
                             : "DROP TRIGGER refuse";
    ASSERT_EQ(sqlite3_exec(store->connection(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }
};

TEST_P(IdleStartNotStoredTest, IsTriedAgainAndNeverHalfBegun) {
  fake::FakeSleepMonitor monitor;
  startAndTick(handling("prompt"));  // 10:00:03
  tracker->followSleep(monitor);
  refuseIdleEvents(true);
  switch (GetParam()) {
    case IdleBegins::InputIdle:
      input.setIdleSeconds(300);
      ticks(1);  // 10:00:04
      break;
    case IdleBegins::SleepGap: sleepFor(2h); break;
    case IdleBegins::SleepSignal:
      monitor.signal(true);
      clock.setWall(clock.now() + 2h);
      monitor.signal(false);
      break;
  }
  EXPECT_EQ(tracker->stateCopy().idleSince, std::nullopt);
  EXPECT_EQ(tracker->snapshot()["idle"], nullptr);
  EXPECT_EQ(queued(), "[]");

  refuseIdleEvents(false);
  ticks(1);
  if (GetParam() == IdleBegins::InputIdle) {
    // Idle for 300 s at 10:00:05.
    EXPECT_EQ(queued(), expected({{"idle.transition", wentIdle("2025-01-01T09:55:05+00:00")}}));
  } else {
    // From the last tick before the sleep; the user is back at this tick.
    EXPECT_EQ(queued(),
              expected({{"idle.transition", wentIdle("2025-01-01T10:00:03+00:00")}, {"idle.transition", cameBack()}}));
    EXPECT_EQ(tracker->snapshot()["idle"]["minutes"], 120);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, IdleStartNotStoredTest,
                         ::testing::Values(IdleBegins::InputIdle, IdleBegins::SleepGap, IdleBegins::SleepSignal),
                         [](const ::testing::TestParamInfo<IdleBegins>& info) {
                           switch (info.param) {
                             case IdleBegins::InputIdle: return std::string("InputIdle");
                             case IdleBegins::SleepGap: return std::string("SleepGap");
                             case IdleBegins::SleepSignal: return std::string("SleepSignal");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace vorn::testing
