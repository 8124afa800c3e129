// What the snapshot tells about the desktop's capabilities, and a tracker on a desktop that
// cannot measure idle time.

#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

Policy promptAfterOneMinute() {
  Policy p;
  p.idleHandling = "prompt";
  p.idleThresholdMinutes = 1;
  p.appTrackingEnabled = false;
  return p;
}

TEST_F(TrackerTest, SnapshotCarriesEachCapabilityAsTheServicesReportIt) {
  load();
  input.setCapability({"x11-screensaver", CapabilityState::Unsupported, "No screen-saver extension."});
  foreground.setCapability({"shell-extension", CapabilityState::NeedsExtension, "Needs the extension."});
  notifier.setCapability({"libnotify", CapabilityState::Ok, ""});

  auto snap = tracker->snapshot();
  EXPECT_EQ(
      snap["capabilities"].dump(),
      ordered_json(
          {{"idle",
            {{"mechanism", "x11-screensaver"}, {"state", "unsupported"}, {"detail", "No screen-saver extension."}}},
           {"apps",
            {{"mechanism", "shell-extension"}, {"state", "needs_extension"}, {"detail", "Needs the extension."}}},
           // Nothing told the tracker how screens are captured.
           {"screenshots", {{"mechanism", "none"}, {"state", "unsupported"}, {"detail", ""}}},
           {"tray", {{"mechanism", "fake"}, {"state", "ok"}, {"detail", ""}}},
           {"notifications", {{"mechanism", "libnotify"}, {"state", "ok"}, {"detail", ""}}}})
          .dump());

  Capability screen{"portal", CapabilityState::NeedsGrant, "Needs your permission."};
  tracker->setScreenshotCapability([&screen] { return screen; });
  EXPECT_EQ(tracker->snapshot()["capabilities"]["screenshots"]["state"], "needs_grant");
  screen.state = CapabilityState::Denied;
  EXPECT_EQ(tracker->snapshot()["capabilities"]["screenshots"]["state"], "denied") << "asked anew for every snapshot";
  // Every push carries them too.
  tracker->pushState();
  const auto pushed = windows.payloads("tracker://state");
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(pushed.back()["capabilities"]["screenshots"]["state"], "denied");
}

// Asking costs D-Bus round trips and a wait on the shell's loop: the tick's push reuses the
// last report for ten seconds, while a snapshot (what get_state answers) always asks anew.
TEST_F(TrackerTest, TickPushesReuseTheCapabilityReportAndSnapshotsAskAnew) {
  loadConfigured();
  start();
  const auto reports = [this] { return input.capabilityReads(); };

  for (const int n : {1, 9, 10, 11, 95}) {
    SCOPED_TRACE(n);
    const auto before = reports();
    ticks(n);
    EXPECT_LE(reports() - before, static_cast<std::uint64_t>((n + 9) / 10 + 1));
    EXPECT_EQ(windows.trayCapabilityReads(), input.capabilityReads()) << "each report asks every service";
  }

  const auto before = reports();
  EXPECT_EQ(tracker->snapshot()["capabilities"]["idle"]["state"], "ok");
  EXPECT_EQ(reports(), before + 1);

  // A change shows in a push within ten ticks, and at once in a snapshot.
  input.setCapability({"x11-screensaver", CapabilityState::Unsupported, "No screen-saver extension."});
  ticks(10);
  EXPECT_EQ(windows.payloads("tracker://state").back()["capabilities"]["idle"]["state"], "unsupported");
  input.setCapability({"x11-screensaver", CapabilityState::Ok, ""});
  EXPECT_EQ(tracker->snapshot()["capabilities"]["idle"]["state"], "ok");
  // The fresh answer serves the next pushes too.
  tracker->pushState();
  EXPECT_EQ(windows.payloads("tracker://state").back()["capabilities"]["idle"]["state"], "ok");
}

TEST_F(TrackerTest, UnknownIdleTimeIsNeitherActivityNorIdleness) {
  loadConfigured(promptAfterOneMinute());
  input.setIdleMilliseconds(std::nullopt);
  input.setCapability({"none", CapabilityState::Unsupported, "Idle time cannot be measured on this desktop."});
  start();
  ticks(300);  // five times the threshold

  EXPECT_TRUE(eventsOf("idle.transition").empty()) << "no idle period from a guess";
  const auto samples = eventsOf("activity.sample");
  ASSERT_EQ(samples.size(), 30u) << "samples still go out every ten seconds";
  for (const auto& sample : samples) {
    EXPECT_EQ(sample["sampleSeconds"], 10);
    EXPECT_EQ(sample["activeSeconds"], 0);
    EXPECT_EQ(sample["isIdle"], false);
  }
  auto snap = tracker->snapshot();
  EXPECT_EQ(snap["idle"], nullptr);
  EXPECT_EQ(snap["activityPercent"], nullptr) << "no percentage from unmeasured ticks";
  EXPECT_EQ(snap["elapsedSeconds"], 300);
  EXPECT_EQ(snap["capabilities"]["idle"]["state"], "unsupported");
  EXPECT_TRUE(notifier.shown().empty());

  // Measured ticks in the same block count alone.
  input.setIdleMilliseconds(0);
  ticks(3);
  EXPECT_EQ(tracker->snapshot()["activityPercent"], 100.0);
}

TEST_F(TrackerTest, WithoutIdleTimeASleepIsStillAnIdlePeriodThatEndsOnWaking) {
  loadConfigured(promptAfterOneMinute());
  input.setIdleMilliseconds(std::nullopt);
  start();
  ticks(3);
  // Suspended for ten minutes: the wall clock runs on, the monotonic clock stands still.
  clock.setWall(clock.now() + std::chrono::minutes(10));
  ticks(1);
  auto idle = eventsOf("idle.transition");
  ASSERT_EQ(idle.size(), 2u) << "gone at the last tick before the sleep, back at the first after it";
  EXPECT_EQ(idle[0]["isIdle"], true);
  EXPECT_EQ(idle[1]["isIdle"], false);
  auto snap = tracker->snapshot();
  ASSERT_TRUE(snap["idle"].is_object());
  EXPECT_EQ(snap["idle"]["minutes"], 10);
  // Later unmeasured ticks begin nothing new.
  ASSERT_TRUE(tracker->resolveIdle(true));
  ticks(200);
  EXPECT_EQ(eventsOf("idle.transition").size(), 2u);
}

}  // namespace
}  // namespace vorn::testing
