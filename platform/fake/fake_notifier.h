#pragma once

#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace vorn::fake {

// Records every notification; `failNext` makes the next one fail.
class FakeNotifier final : public Notifier {
 public:
  Status notify(const Notification& notification) override;

  void failNext();
  std::vector<Notification> shown();

  Capability capability() override {
    std::lock_guard lock(mutex_);
    return capability_;
  }
  void setCapability(Capability capability) {
    std::lock_guard lock(mutex_);
    capability_ = std::move(capability);
  }

 private:
  std::mutex mutex_;
  std::vector<Notification> shown_;
  bool failNext_ = false;
  Capability capability_{"fake", CapabilityState::Ok, ""};
};

}  // namespace vorn::fake
