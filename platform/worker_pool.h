#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// A fixed set of threads running posted tasks, plus delayed tasks on the monotonic clock.
// Lives as long as the process in the app; the destructor drains nothing and joins the threads
// (pending tasks are dropped), which is what tests want.
class WorkerPool final : public TaskRunner {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task) override;
  void postDelayed(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    std::function<void()> task;
    bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t order_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vorn
