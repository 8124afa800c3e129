#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace vorn::fake {

// A capability the test sets by hand; "ok" until then. Counts how often it was asked, as
// asking a real desktop is not free. Any thread.
class CapabilitySetting {
 public:
  Capability get() const {
    std::lock_guard lock(mutex_);
    ++reads_;
    return capability_;
  }
  std::uint64_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void set(Capability capability) {
    std::lock_guard lock(mutex_);
    capability_ = std::move(capability);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::uint64_t reads_ = 0;
  Capability capability_{"fake", CapabilityState::Ok, ""};
};

}  // namespace vorn::fake
