/*
 * Provides a test base that runs the real command table over a real Tracker, ScreenshotService and
 * Store in a temporary folder, with fake clock, random, input, foreground, notifier, window,
 * display and task services. SetUp opens the store and calls build, which creates the tracker,
 * then the screenshot service, then a fresh Dispatcher. configure saves configuration and policy
 * records, sets a device key, and rebuilds so the tracker loads them. The callbacks handed to the
 * commands record registrations, key deletions, delivery limits and wakes in members that tests
 * inspect, and tests can insert behaviour through the hooks and failure texts.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "core/screenshots/screenshot_service.h"
#include "core/store/store.h"
#include "core/tracker/tracker.h"
#include "fakes.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_foreground_app.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/fake_task_runner.h"
#include "platform/fake/fake_window_host.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {

// The login preference in memory; a set() fails while `failure` holds a text.
struct MemoryStartAtLogin final : StartAtLoginSetting {
  // Reports `on` without failing; only set can fail.
  Result<bool> enabled() override { return on; }
  Status set(bool enabled) override {
    // The stored value stays unchanged when set fails.
    if (failure) return fail(AppError::other(*failure));
    on = enabled;
    return ok();
  }
  bool on = true;
  std::optional<std::string> failure;
};

// The command table over a real Tracker and ScreenshotService on a real store, with fake
// platform services; registration, key deletion and delivery passes are recorded.
class CommandTest : public ::testing::Test {
 protected:
  // The store is opened with the fixture's fake clock and random, so everything it records uses
  // controlled values.
  void SetUp() override {
    auto opened = Store::open(dir.path(), clock, random);
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
    build();
  }

  void build() {
    // Screenshots go under the temp folder, so they are removed with it.
    TrackerDeps deps{*store, clock, random, input, foreground, notifier, windows, dir.path() / "screenshots"};
    // The key callback reads deviceKey each time it is called, so it returns whatever the member
    // holds at that moment.
    auto built = Tracker::load(deps, [this]() -> Result<std::optional<std::string>> { return deviceKey; });
    ASSERT_TRUE(built) << built.error().message();
    tracker = std::move(*built);
    tracker->setWaker([this] { ++wakes; });
    // Built after the tracker because it takes a reference to it. The capability callback below
    // reads `shots` only when called, so the order of the setter and this construction does not
    // matter.
    shots = std::make_unique<ScreenshotService>(*store, displays, windows, notifier, clock, random, tasks, *tracker,
                                                dir.path() / "screenshots");
    tracker->setScreenshotCapability([this] { return shots->captureCapability(); });
    // Replaced on every build so that commands registered by an earlier build, bound to the old
    // tracker, do not remain.
    dispatcher = Dispatcher();
    registerCommands(dispatcher, CommandContext{windows,
                                                opener,
                                                *tracker,
                                                *shots,
                                                [this] { ++wakes; },
                                                [this](const std::string& apiUrl, const std::string&,
                                                       const std::string&, const std::string&) -> Status {
                                                  // Only the API URL is kept; the other three
                                                  // registration arguments are ignored.
                                                  registrations.push_back(apiUrl);
                                                  return ok();
                                                },
                                                [this]() -> Status {
                                                  ++keyDeletions;
                                                  // The hook runs before any injected failure is
                                                  // returned, so it also runs when key deletion is
                                                  // made to fail.
                                                  if (onKeyDeletion) onKeyDeletion();
                                                  if (keyFailure) return fail(AppError::keychain(*keyFailure));
                                                  return ok();
                                                },
                                                UpdaterConfig{},
                                                {},
                                                nullptr,
                                                [this](std::chrono::milliseconds limit) {
                                                  deliveryLimits.push_back(limit);
                                                  // Always reports success after recording the time
                                                  // limit it was given.
                                                  if (deliverHook) deliverHook();
                                                  return true;
                                                },
                                                startAtLogin});
  }

  // A registered device: stored configuration and a key, as after a registration.
  void configure(const Policy& policy = Policy{}) {
    // Saved before build so Tracker::load finds a configured device.
    ASSERT_TRUE(store->save_record("config", DeviceConfig{"http://127.0.0.1:5000", "d", "c", "m"}.toJson()));
    ASSERT_TRUE(store->save_record("policy", policy.toJson()));
    // A key must exist too; the fixture treats configuration without a key as not registered.
    deviceKey = "k";
    build();
  }

  // Returns the reply as its JSON envelope, the form bad_input_test expects to hold exactly one of
  // ok, error or refused.
  ordered_json call(const std::string& name, const json& args = json::object()) {
    return dispatcher.call(name, args).envelope();
  }

  // Declared first so it is destroyed last, after the store, tracker and screenshot service built
  // on its path.
  TempDir dir;
  fake::FakeClock clock;
  fake::FakeRandom random;
  fake::FakeInputProbe input;
  fake::FakeForegroundApp foreground;
  fake::FakeNotifier notifier;
  fake::FakeWindowHost windows;
  fake::FakeDisplays displays;
  // The task runner takes its time from the fake clock, so tasks run only as that clock is
  // advanced.
  fake::FakeTaskRunner tasks{&clock};
  RecordingOpener opener;
  std::unique_ptr<Store> store;
  std::shared_ptr<Tracker> tracker;
  std::unique_ptr<ScreenshotService> shots;
  Dispatcher dispatcher;
  std::optional<std::string> deviceKey;
  std::optional<std::string> keyFailure;
  std::vector<std::string> registrations;
  // Counts both the tracker's waker and the command context's waker; the two are not told apart.
  int wakes = 0;
  int keyDeletions = 0;
  // Runs inside sign-out after the wipe, before the configuration is dropped.
  std::function<void()> onKeyDeletion;
  // What sign-out's delivery pass does (nothing: the server is unreachable).
  std::function<void()> deliverHook;
  // One entry per delivery pass, in call order.
  std::vector<std::chrono::milliseconds> deliveryLimits;
  MemoryStartAtLogin startAtLogin;
};

}  // namespace vorn::testing
