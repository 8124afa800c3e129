#include "platform/fake/fake_sleep_monitor.h"

namespace vorn::fake {

void FakeSleepMonitor::watch(std::function<void(bool sleeping)> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

void FakeSleepMonitor::signal(bool sleeping) {
  std::function<void(bool)> onChange;
  {
    std::lock_guard lock(mutex_);
    onChange = onChange_;
  }
  if (onChange) onChange(sleeping);
}

bool FakeSleepMonitor::watched() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(onChange_);
}

}  // namespace vorn::fake
