#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/clock.h"

namespace vorn {

class Tracker;

// Runs a tick at once and then once per second of the clock's monotonic time, on its own
// thread. Ticks that fell behind (a slow tick, a busy machine) run back to back, so the number
// of ticks matches the seconds that passed. A suspended machine owes no ticks: the monotonic
// clock stands still meanwhile, and the tracker tells the slept span from the wall clock.
//
// Threading: start, stop and poke may be called from any thread; the tick runs on the loop's
// thread only.
class TrackerLoop {
 public:
  TrackerLoop(const Clock& clock, std::function<void()> tick);
  TrackerLoop(const Clock& clock, std::shared_ptr<Tracker> tracker);
  ~TrackerLoop();
  TrackerLoop(const TrackerLoop&) = delete;
  TrackerLoop& operator=(const TrackerLoop&) = delete;

  void start();
  // Ends the loop after the tick in progress and joins its thread. The app never calls it.
  void stop();
  // Makes the loop look at the clock again now (tests move a hand-driven clock).
  void poke();

  // Runs every tick that is due by the clock and answers how many ran. The thread calls it;
  // tests may call it directly instead of starting the thread.
  std::uint64_t runDue();
  std::uint64_t ticksRun() const;
  // Blocks until at least `n` ticks have run in all, or the (real-time) limit has passed.
  bool waitForTicks(std::uint64_t n, std::chrono::milliseconds limit);

 private:
  void run();

  const Clock& clock_;
  std::function<void()> tick_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ticked_;
  std::optional<std::chrono::steady_clock::time_point> next_;
  std::uint64_t ticks_ = 0;
  bool stopping_ = false;
  bool poked_ = false;
  std::thread thread_;
};

}  // namespace vorn
