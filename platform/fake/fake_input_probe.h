#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace vorn::fake {

// Idle time and cursor set by hand; absent values model a failing query.
class FakeInputProbe final : public InputProbe {
 public:
  std::optional<std::uint32_t> idleMilliseconds() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() override;

  void setIdleMilliseconds(std::optional<std::uint32_t> ms);
  void setIdleSeconds(std::uint32_t seconds) { setIdleMilliseconds(seconds * 1000u); }
  void setCursor(std::optional<std::pair<std::int32_t, std::int32_t>> position);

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
  std::optional<std::uint32_t> idleMs_ = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_ = std::make_pair(0, 0);
  Capability capability_{"fake", CapabilityState::Ok, ""};
};

}  // namespace vorn::fake
