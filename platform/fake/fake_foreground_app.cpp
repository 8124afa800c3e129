/*
 * Each query is counted under the lock before the owner is returned. set replaces the stored
 * owner, and an empty value is returned unchanged.
 */
#include "platform/fake/fake_foreground_app.h"

namespace vorn::fake {

std::optional<ForegroundOwner> FakeForegroundApp::foregroundOwner() {
  std::lock_guard lock(mutex_);
  ++queries_;
  return owner_;
}

void FakeForegroundApp::set(std::optional<ForegroundOwner> owner) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
}

std::uint64_t FakeForegroundApp::queries() {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace vorn::fake
