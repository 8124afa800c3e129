#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_gate.h"
#include "platform/platform.h"

namespace vorn::fake {

// Monitors of chosen sizes, each filled with its own solid colour (or a gradient), with
// chosen failures.
class FakeDisplays final : public Displays {
 public:
  struct Monitor {
    MonitorRect rect;
    // Memory order B, G, R of every pixel; ignored when `gradient` is set.
    std::uint8_t blue = 0, green = 0, red = 0;
    // Pixel (x, y) gets R = x, G = y, B = x + y (each modulo 256).
    bool gradient = false;
  };

  void addMonitor(Monitor monitor);
  // Grabs of the monitor at this position in the list fail.
  void failGrab(std::size_t index);
  // The list itself cannot be read.
  void failList(bool fail);
  // Rows get this many bytes of padding after the pixels.
  void setRowPadding(std::uint32_t bytes);
  int grabs() const;
  // Every grab passes this gate before it copies anything.
  Gate& grabGate() { return grabGate_; }

  Result<std::vector<MonitorRect>> monitors() override;
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;

  Capability capability() override {
    std::lock_guard lock(mutex_);
    return capability_;
  }
  void setCapability(Capability capability) {
    std::lock_guard lock(mutex_);
    capability_ = std::move(capability);
  }
  // Counts the calls and, when the state is NeedsGrant, turns it to Ok (a granted request).
  Status requestGrant() override {
    std::lock_guard lock(mutex_);
    ++grantRequests_;
    if (capability_.state == CapabilityState::NeedsGrant)
      capability_ = {capability_.mechanism, CapabilityState::Ok, ""};
    return ok();
  }
  int grantRequests() const {
    std::lock_guard lock(mutex_);
    return grantRequests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::set<std::size_t> failing_;
  bool failList_ = false;
  std::uint32_t padding_ = 0;
  int grabs_ = 0;
  int grantRequests_ = 0;
  Capability capability_{"fake", CapabilityState::Ok, ""};
  Gate grabGate_;
};

}  // namespace vorn::fake
