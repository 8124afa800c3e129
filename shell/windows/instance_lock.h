#pragma once

#include <chrono>
#include <memory>

#include "core/base/result.h"

namespace vorn::shell {

// One running program per user session: a named mutex that the first start holds for its whole
// life. A later start finds the first one's hidden window (kAppWindowClass), asks it to show
// its main window, and ends without touching the data folder.
class InstanceLock {
 public:
  enum class Role { Primary, Secondary };

  // Primary: the returned lock is held until it is destroyed. Secondary: the running program
  // was asked to show its main window (if its window appeared within `wait`) and the lock is
  // empty.
  static Result<std::unique_ptr<InstanceLock>> acquire(Role& role,
                                                       std::chrono::milliseconds wait = std::chrono::seconds(10));
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(void* mutex) : mutex_(mutex) {}
  void* mutex_;  // HANDLE
};

}  // namespace vorn::shell
