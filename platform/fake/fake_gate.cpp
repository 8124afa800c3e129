/*
 * close only sets the flag, since no waiter needs waking for that. open notifies after it releases
 * the lock. pass notifies arrival watchers before it may block.
 */
#include "platform/fake/fake_gate.h"

namespace vorn::fake {

void Gate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  changed_.notify_all();
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  // After a minute the caller leaves even if the gate is still closed.
  changed_.wait_for(lock, std::chrono::minutes(1), [this] { return !closed_; });
}

bool Gate::waitForArrivals(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
}

}  // namespace vorn::fake
