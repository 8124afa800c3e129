#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/fake/fake_capability.h"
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

  Capability capability() override { return capability_.get(); }
  void setCapability(Capability capability) { capability_.set(std::move(capability)); }
  std::uint64_t capabilityReads() const { return capability_.reads(); }

 private:
  std::mutex mutex_;
  std::optional<std::uint32_t> idleMs_ = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_ = std::make_pair(0, 0);
  CapabilitySetting capability_;
};

}  // namespace vorn::fake
