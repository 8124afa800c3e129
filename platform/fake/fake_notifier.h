#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/fake/fake_capability.h"
#include "platform/platform.h"

namespace vorn::fake {

// Records every notification; `failNext` makes the next one fail.
class FakeNotifier final : public Notifier {
 public:
  Status notify(const Notification& notification) override;

  void failNext();
  std::vector<Notification> shown();

  Capability capability() override { return capability_.get(); }
  void setCapability(Capability capability) { capability_.set(std::move(capability)); }
  std::uint64_t capabilityReads() const { return capability_.reads(); }

 private:
  std::mutex mutex_;
  std::vector<Notification> shown_;
  bool failNext_ = false;
  CapabilitySetting capability_;
};

}  // namespace vorn::fake
