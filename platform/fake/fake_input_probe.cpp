/*
 * Holds an idle time and a cursor position that the test sets by hand under one mutex. An empty
 * optional set by the test is returned as empty.
 */
#include "platform/fake/fake_input_probe.h"

namespace vorn::fake {

std::optional<std::uint32_t> FakeInputProbe::idleMilliseconds() {
  std::lock_guard lock(mutex_);
  return idleMs_;
}

std::optional<std::pair<std::int32_t, std::int32_t>> FakeInputProbe::cursorPosition() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void FakeInputProbe::setIdleMilliseconds(std::optional<std::uint32_t> ms) {
  std::lock_guard lock(mutex_);
  idleMs_ = ms;
}

void FakeInputProbe::setCursor(std::optional<std::pair<std::int32_t, std::int32_t>> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

}  // namespace vorn::fake
