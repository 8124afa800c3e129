#pragma once

#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace vorn::fake {

// Sleep signals sent by hand; `signal` calls the watcher on the caller's thread.
class FakeSleepMonitor final : public SleepMonitor {
 public:
  void watch(std::function<void(bool sleeping)> onChange) override;

  void signal(bool sleeping);
  bool watched();

 private:
  std::mutex mutex_;
  std::function<void(bool)> onChange_;
};

}  // namespace vorn::fake
