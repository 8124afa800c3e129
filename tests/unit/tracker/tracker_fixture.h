/*
 * Shared fixture for the tracker tests: each test gets a store opened in a fresh temporary
 * directory, a fake clock that starts at kStart, and fake input, foreground app, notifier and
 * window host that the tracker is built on. The tracker pointer stays null until load or
 * loadConfigured runs, so one of them must come before any tracker call. loadConfigured stores a
 * config and policy first, so the tracker loads as a registered device. ticks moves time one
 * second per tick, and the outbox helpers read it back through read_batch, so tests can compare
 * queued events by type and payload.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/tracker/tracker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_foreground_app.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/fake_window_host.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {

using namespace std::chrono_literals;

// 2025-01-01T10:00:00Z: the first second of a ten-minute block.
inline const Instant kStart{std::chrono::seconds{1'735'725'600}};

// The registration loadConfigured stores; its companyId "company-1" is what configured snapshots
// show.
inline const DeviceConfig kConfig{"http://127.0.0.1:5000", "dev-1", "company-1", "member-1"};

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store takes the fake clock and random source, so its times follow the same clock the
    // tracker ticks on.
    auto opened = Store::open(dir.path(), clock, random);
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }

  TrackerDeps deps() {
    return TrackerDeps{*store, clock, random, input, foreground, notifier, windows, dir.path() / "screenshots"};
  }

  // Builds the tracker from the store as start-up does, with this device key.
  void load(std::optional<std::string> key = std::nullopt) {
    // The key reader hands back the captured key; an empty optional loads the tracker without a
    // device key.
    auto built = Tracker::load(deps(), [key]() -> Result<std::optional<std::string>> { return key; });
    ASSERT_TRUE(built) << built.error().message();
    tracker = std::move(*built);
    // The waker only counts its calls and captures are queued rather than run, so tests can check
    // both without threads or files.
    tracker->setWaker([this] { ++wakes; });
    tracker->setCaptureStarter([this](CaptureJob job) { captures.push_back(std::move(job)); });
  }

  // A registered device with the given policy.
  void loadConfigured(const Policy& policy = Policy{}) {
    ASSERT_TRUE(store->save_record("config", kConfig.toJson()));
    ASSERT_TRUE(store->save_record("policy", policy.toJson()));
    load("device-key");
  }

  void start(std::optional<std::string> task = std::nullopt) {
    auto snap = tracker->startTimer("p-1", "Website", task, task ? std::optional<std::string>("Task") : std::nullopt);
    ASSERT_TRUE(snap) << snap.error().message();
  }

  // Advances the clock by one second and ticks, n times.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      // The clock moves before each tick, so each tick sees exactly one second more than the last.
      clock.advance(1s);
      tracker->tick();
    }
  }

  std::vector<OutboxEvent> events() {
    // The batch limit is far above what any of these tests queue, so one read returns the whole
    // outbox.
    auto batch = store->read_batch(100000);
    EXPECT_TRUE(batch);
    return batch ? *batch : std::vector<OutboxEvent>{};
  }

  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.type);
    return out;
  }

  std::vector<ordered_json> eventsOf(const std::string& type) {
    std::vector<ordered_json> out;
    for (const auto& e : events()) {
      if (e.type == type) out.push_back(e.payload);
    }
    return out;
  }

  void clearOutbox() {
    std::vector<std::string> ids;
    for (const auto& e : events()) ids.push_back(e.event_id);
    // Only the events just read are deleted, by id, leaving the outbox empty for the checks that
    // follow.
    ASSERT_TRUE(store->delete_events(ids));
  }

  std::optional<json> record(const std::string& key) {
    auto v = store->load_record(key);
    EXPECT_TRUE(v);
    // A failed load already fails the test through EXPECT_TRUE; the caller then sees no record.
    return v ? *v : std::nullopt;
  }

  // Makes every outbox append fail from now on.
  void breakOutbox() {
    ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TABLE outbox", nullptr, nullptr, nullptr), SQLITE_OK);
  }

  TempDir dir;
  fake::FakeClock clock{kStart};
  fake::FakeRandom random;
  fake::FakeInputProbe input;
  fake::FakeForegroundApp foreground;
  fake::FakeNotifier notifier;
  fake::FakeWindowHost windows;
  std::unique_ptr<Store> store;
  std::shared_ptr<Tracker> tracker;
  std::vector<CaptureJob> captures;
  int wakes = 0;
};

}  // namespace vorn::testing
