#pragma once

#include <mutex>
#include <utility>

#include "platform/platform.h"

namespace vorn::fake {

// A capability the test sets by hand; "ok" until then. Any thread.
class CapabilitySetting {
 public:
  Capability get() const {
    std::lock_guard lock(mutex_);
    return capability_;
  }
  void set(Capability capability) {
    std::lock_guard lock(mutex_);
    capability_ = std::move(capability);
  }

 private:
  mutable std::mutex mutex_;
  Capability capability_{"fake", CapabilityState::Ok, ""};
};

}  // namespace vorn::fake
