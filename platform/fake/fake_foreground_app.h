/*
 * Returns whatever owner set last stored and counts each query. Capability reads go through a
 * separate CapabilitySetting with its own lock and counter, so queries() and capabilityReads()
 * count independently.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/fake/fake_capability.h"
#include "platform/platform.h"

namespace vorn::fake {

// The application in front, set by hand; absent means no window or a failed query.
class FakeForegroundApp final : public ForegroundApp {
 public:
  std::optional<ForegroundOwner> foregroundOwner() override;

  void set(std::optional<ForegroundOwner> owner);
  // Builds the owner from an executable path and a display name.
  void set(std::string executablePath, std::string displayName) {
    set(ForegroundOwner{std::move(executablePath), std::move(displayName)});
  }
  std::uint64_t queries();

  Capability capability() override { return capability_.get(); }
  void setCapability(Capability capability) { capability_.set(std::move(capability)); }
  std::uint64_t capabilityReads() const { return capability_.reads(); }

 private:
  // Guards owner_ and queries_. The capability setting locks on its own.
  std::mutex mutex_;
  std::optional<ForegroundOwner> owner_;
  std::uint64_t queries_ = 0;
  CapabilitySetting capability_;
};

}  // namespace vorn::fake
