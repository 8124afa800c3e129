#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/platform.h"

namespace vorn::fake {

// Records posted and delayed tasks; a test runs them by hand. With a FakeClock, delayed tasks
// fall due on its monotonic time and `advance` moves the clock, running each task as its
// moment passes, in due order (posting order among equal moments).
class FakeTaskRunner final : public TaskRunner {
 public:
  explicit FakeTaskRunner(FakeClock* clock = nullptr) : clock_(clock) {}

  void post(std::function<void()> task) override;
  void postDelayed(std::chrono::milliseconds delay, std::function<void()> task) override;

  // Runs the posted (not delayed) tasks, also those they post; returns how many ran.
  std::size_t runPosted();
  // Moves the clock by `by` (in steps to each due moment) and runs the delayed tasks that fell
  // due, also those they schedule within the span. Returns how many ran.
  std::size_t advance(std::chrono::nanoseconds by);
  // Runs every delayed task now, whatever its delay, in due order.
  std::size_t runAllDelayed();

  std::size_t postedCount() const;
  std::size_t delayedCount() const;
  // The delays asked for by the delayed tasks still waiting, in posting order.
  std::vector<std::chrono::milliseconds> pendingDelays() const;

 private:
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds delay;
    std::uint64_t order;
    std::function<void()> task;
  };
  std::chrono::steady_clock::time_point now() const;
  // Removes and returns the earliest delayed task due at or before `limit`, if any.
  bool popDue(std::chrono::steady_clock::time_point limit, Delayed* out);

  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
  std::vector<Delayed> delayed_;
  std::uint64_t order_ = 0;
  std::chrono::steady_clock::time_point manual_{};
};

}  // namespace vorn::fake
