#include <gtest/gtest.h>

#include <thread>

#include "core/sync/syncer.h"
#include "core/sync/wake_signal.h"
#include "platform/fake/fake_random.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, BaseByFailuresPlusQuarterJitter) {
  fake::FakeRandom random;
  const std::vector<std::pair<std::uint32_t, std::int64_t>> bases = {
      {0, 1000}, {1, 2000}, {2, 5000}, {3, 10000}, {4, 30000}, {5, 60000}, {6, 60000}, {4'000'000'000u, 60000}};
  for (const auto& [failures, base] : bases) {
    random.queueUniform(-5);
    EXPECT_EQ(backoffWait(failures, random).count(), base) << failures;
    random.queueUniform(1'000'000);
    EXPECT_EQ(backoffWait(failures, random).count(), base + base / 4) << failures;
  }
  for (int i = 0; i < 200; ++i) {
    const auto w = backoffWait(2, random).count();
    EXPECT_GE(w, 5000);
    EXPECT_LE(w, 6250);
  }
}

TEST(WakeSignal, HoldsOnePendingWake) {
  WakeSignal signal;
  EXPECT_FALSE(signal.waitFor(0ms));
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.waitFor(1h));
  EXPECT_FALSE(signal.waitFor(0ms)) << "several wakes before the wait count as one";
}

TEST(WakeSignal, WakesAWaitingThread) {
  WakeSignal signal;
  std::thread waker([&] { signal.notify(); });
  EXPECT_TRUE(signal.waitFor(std::chrono::hours(1)));
  waker.join();
}

}  // namespace
}  // namespace vorn
