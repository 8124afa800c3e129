#include "platform/windows/win_input.h"

#include <windows.h>

namespace vorn::win {

std::optional<std::uint32_t> WinInputProbe::idleMilliseconds() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) return std::nullopt;
  return ticksSince(info.dwTime, GetTickCount());
}

std::optional<std::pair<std::int32_t, std::int32_t>> WinInputProbe::cursorPosition() {
  POINT p{};
  if (!GetCursorPos(&p)) return std::nullopt;
  return std::pair<std::int32_t, std::int32_t>{p.x, p.y};
}

Capability WinInputProbe::capability() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;
  if (!GetLastInputInfo(&info)) {
    return {"win32-last-input", CapabilityState::Unsupported, "This session does not report keyboard and mouse use."};
  }
  return {"win32-last-input", CapabilityState::Ok, ""};
}

}  // namespace vorn::win
