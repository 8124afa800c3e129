/*
 * Runs posted tasks on a fixed set of threads that share one mutex, a ready deque and a heap of
 * delayed tasks ordered by due time, then by post order. Each thread loops in run, moving due
 * delayed tasks to the ready deque and taking its front. Once the destructor sets stopping_, a
 * thread returns at its next loop, so queued tasks never run.
 */
#include "platform/worker_pool.h"

namespace vorn {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::postDelayed(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    delayed_.push(Delayed{std::chrono::steady_clock::now() + delay, order_++, std::move(task)});
  }
  // All sleepers wake, because the new task may be due before the time any of them waits for.
  cv_.notify_all();
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    while (!delayed_.empty() && delayed_.top().due <= now) {
      // top() is const; moving the task out is harmless because the entry is popped at once.
      ready_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
      delayed_.pop();
    }
    if (!ready_.empty()) {
      auto task = std::move(ready_.front());
      ready_.pop_front();
      // The lock is dropped while the task runs, so posters and the other threads are not held up.
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (delayed_.empty()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, delayed_.top().due);
    }
  }
}

}  // namespace vorn
