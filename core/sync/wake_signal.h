#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn {

// A wake-up that holds at most one pending signal. A signal given while nobody waits is
// kept for the next wait, so one that arrives during a sync pass is never lost; several
// signals before the wait count as one.
//
// Threading: `notify` from any thread; `waitFor` from the one waiting thread.
class WakeSignal {
 public:
  void notify();
  // Waits until a signal is pending or `timeout` has passed; true when woken. Consumes the
  // pending signal.
  bool waitFor(std::chrono::milliseconds timeout);
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace vorn
