#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::fake {

// A latch for race tests, placed inside an operation of a fake: while it is closed, every
// caller waits in it, so that a test can land another operation exactly then, see who has
// arrived, and open it. Open unless closed. A caller waits at most a minute, so a failing test
// ends instead of hanging.
class Gate {
 public:
  void close();
  void open();
  // Called by the fake's operation: counts the arrival, then waits while the gate is closed.
  void pass();
  // Waits until `count` callers have arrived in all, at most `limit`; true when they have.
  bool waitForArrivals(int count, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int arrivals_ = 0;
};

}  // namespace vorn::fake
