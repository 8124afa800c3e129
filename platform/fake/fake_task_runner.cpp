#include "platform/fake/fake_task_runner.h"

#include <algorithm>

namespace vorn::fake {

void FakeTaskRunner::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakeTaskRunner::postDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto due = now() + delay;
  std::lock_guard lock(mutex_);
  delayed_.push_back({due, delay, order_++, std::move(task)});
}

std::chrono::steady_clock::time_point FakeTaskRunner::now() const {
  if (clock_) return clock_->steadyNow();
  std::lock_guard lock(mutex_);
  return manual_;
}

std::size_t FakeTaskRunner::runPosted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.erase(posted_.begin());
    }
    task();
    ++ran;
  }
}

bool FakeTaskRunner::popDue(std::chrono::steady_clock::time_point limit, Delayed* out) {
  std::lock_guard lock(mutex_);
  auto best = delayed_.end();
  for (auto it = delayed_.begin(); it != delayed_.end(); ++it) {
    if (it->due > limit) continue;
    if (best == delayed_.end() || it->due < best->due || (it->due == best->due && it->order < best->order)) best = it;
  }
  if (best == delayed_.end()) return false;
  *out = std::move(*best);
  delayed_.erase(best);
  return true;
}

std::size_t FakeTaskRunner::advance(std::chrono::nanoseconds by) {
  const auto target = now() + by;
  std::size_t ran = 0;
  Delayed next;
  while (popDue(target, &next)) {
    const auto current = now();
    if (next.due > current) {
      if (clock_) {
        clock_->advance(next.due - current);
      } else {
        std::lock_guard lock(mutex_);
        manual_ = next.due;
      }
    }
    next.task();
    ++ran;
  }
  const auto current = now();
  if (target > current) {
    if (clock_) {
      clock_->advance(target - current);
    } else {
      std::lock_guard lock(mutex_);
      manual_ = target;
    }
  }
  return ran;
}

std::size_t FakeTaskRunner::runAllDelayed() {
  std::size_t ran = 0;
  Delayed next;
  while (popDue(std::chrono::steady_clock::time_point::max(), &next)) {
    next.task();
    ++ran;
  }
  return ran;
}

std::size_t FakeTaskRunner::postedCount() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

std::size_t FakeTaskRunner::delayedCount() const {
  std::lock_guard lock(mutex_);
  return delayed_.size();
}

std::vector<std::chrono::milliseconds> FakeTaskRunner::pendingDelays() const {
  std::lock_guard lock(mutex_);
  std::vector<const Delayed*> sorted;
  for (const Delayed& d : delayed_) sorted.push_back(&d);
  std::sort(sorted.begin(), sorted.end(), [](const Delayed* a, const Delayed* b) { return a->order < b->order; });
  std::vector<std::chrono::milliseconds> delays;
  for (const Delayed* d : sorted) delays.push_back(d->delay);
  return delays;
}

}  // namespace vorn::fake
