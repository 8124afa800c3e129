// Ticks, commands and server-driven changes from several threads at once; run under
// ThreadSanitizer by the tsan preset (label "concurrency").

#include <atomic>
#include <thread>

#include "core/tracker/tracker_loop.h"
#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(TrackerTest, TicksCommandsAndServerChangesRunConcurrently) {
  Policy policy;
  policy.screenshotsPerBlock = 3;
  policy.idleHandling = "discard";
  loadConfigured(policy);
  std::atomic<int> captured{0};
  tracker->setCaptureStarter([&](CaptureJob) { ++captured; });
  foreground.set("/usr/bin/editor", "Editor");

  // One session before the threads, so the ordering check below always has events to look at:
  // under load, the command thread can run its every round while the policy thread holds
  // tracking off or the device blocked, and start nothing.
  ASSERT_TRUE(tracker->startTimer("p", "Project", std::nullopt, std::nullopt));

  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  // The tracker loop, on its own thread, driven by the clock below.
  TrackerLoop loop(clock, tracker);
  loop.start();
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      clock.advance(1s);
      input.setIdleSeconds(i % 50 < 40 ? 0 : 400);
      input.setCursor(std::make_pair(i % 7, 0));
      loop.poke();
      tracker->tick();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)tracker->startTimer("p", "Project", std::nullopt, std::nullopt);
      (void)tracker->pauseTimer();
      (void)tracker->resumeTimer();
      (void)tracker->resolveIdle(i % 2 == 0);
      if (i % 5 == 0) (void)tracker->stopSession("user");
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)tracker->deviceConfig();
      (void)tracker->sessionSummary();
      tracker->setOnline(i % 3 != 0, i % 2 == 0);
      tracker->setLastRejection("Timer was not accepted: x");
      Policy p = policy;
      p.trackingEnabled = i % 10 != 0;
      tracker->applyPolicy(p);
      if (i % 25 == 0) {
        if (auto running = tracker->sessionSummary()) tracker->endSessionByServer(running->sessionId);
      }
      if (i % 100 == 99) {
        tracker->markBlocked();
        tracker->applyRegistration(kConfig, "device-key", policy);
      }
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)tracker->snapshot();
      tracker->pushState();
      (void)tracker->setPreferences(Preferences{i % 2 == 0, true});
      (void)tracker->preferences();
      (void)tracker->isConfigured();
    }
  });
  for (auto& t : threads) t.join();
  loop.stop();

  // Whatever interleaving happened, the stored state agrees with memory.
  ASSERT_TRUE(tracker->stopSession("user"));
  EXPECT_EQ(tracker->snapshot()["status"], "stopped");
  EXPECT_FALSE(record("session"));
  std::int64_t lastSequence = 0;
  for (const auto& e : events()) {
    EXPECT_GT(e.sequence_no, lastSequence);
    lastSequence = e.sequence_no;
  }
  EXPECT_GT(lastSequence, 0);
}

}  // namespace
}  // namespace vorn::testing
