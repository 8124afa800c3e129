#include "core/tracker/tracker_loop.h"

#include <algorithm>

#include "core/tracker/tracker.h"

namespace vorn {

using namespace std::chrono_literals;

TrackerLoop::TrackerLoop(const Clock& clock, std::function<void()> tick) : clock_(clock), tick_(std::move(tick)) {}

TrackerLoop::TrackerLoop(const Clock& clock, std::shared_ptr<Tracker> tracker)
    : TrackerLoop(clock, [tracker = std::move(tracker)] { tracker->tick(); }) {}

TrackerLoop::~TrackerLoop() { stop(); }

void TrackerLoop::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void TrackerLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TrackerLoop::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  cv_.notify_all();
}

std::uint64_t TrackerLoop::ticksRun() const {
  std::lock_guard lock(mutex_);
  return ticks_;
}

std::uint64_t TrackerLoop::runDue() {
  std::uint64_t ran = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      const auto now = clock_.steadyNow();
      if (!next_) next_ = now;  // the first tick fires at once
      if (now < *next_) break;
      *next_ += 1s;
    }
    tick_();
    ++ran;
    {
      std::lock_guard lock(mutex_);
      ++ticks_;
    }
    ticked_.notify_all();
  }
  return ran;
}

bool TrackerLoop::waitForTicks(std::uint64_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return ticked_.wait_for(lock, limit, [&] { return ticks_ >= n; });
}

void TrackerLoop::run() {
  for (;;) {
    runDue();
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    // The clock may not be the system's (tests), so never wait longer than one period before
    // looking at it again.
    const auto wait = std::clamp<std::chrono::steady_clock::duration>(*next_ - clock_.steadyNow(), 0s, 1s);
    cv_.wait_for(lock, wait, [this] { return stopping_ || poked_; });
    poked_ = false;
    if (stopping_) return;
  }
}

}  // namespace vorn
