#pragma once

#include "platform/platform.h"

namespace vorn::win {

// Idle time from the session's last-input tick and the cursor from the window manager.
// Threading: any thread; no state.
class WinInputProbe final : public InputProbe {
 public:
  std::optional<std::uint32_t> idleMilliseconds() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() override;
  Capability capability() override;
};

// Milliseconds from the last-input tick to the current tick. Both are 32-bit tick counts that
// wrap every 49.7 days; unsigned subtraction keeps the difference right across the wrap.
constexpr std::uint32_t ticksSince(std::uint32_t lastInputTick, std::uint32_t nowTick) {
  return nowTick - lastInputTick;
}

}  // namespace vorn::win
