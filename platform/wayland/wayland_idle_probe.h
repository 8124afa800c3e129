#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "platform/platform.h"

namespace vorn {

// Milliseconds since the last input at `now`, given when the compositor said the seat went idle
// (absent: it has not, or has resumed since) and the notification timeout it was asked for. The
// compositor says "idle" `timeout` after the last input, so that much is added back.
std::uint32_t idleMillisecondsSince(std::optional<std::chrono::steady_clock::time_point> idledAt,
                                    std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point now);

// Idle time from the compositor's idle notifications: ext_idle_notifier_v1 where offered (KDE,
// sway from 1.8), else org_kde_kwin_idle (sway 1.7). Wayland gives no "time since last input",
// only "idle after T" and "resumed": a short T turns them into milliseconds, exact once idle and
// at most T short while active. The compositor keeps a seat active while a client inhibits idling
// (a playing video), which then counts as presence.
//
// Threading: any thread. A thread of its own dispatches the events of a connection of its own.
class WaylandIdleProbe final : public InputProbe {
 public:
  // Fails when there is no Wayland display, no seat or neither idle protocol.
  static Result<std::unique_ptr<WaylandIdleProbe>> open(
      const std::string& displayName = {}, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000),
      const Clock& clock = SystemClock::instance());
  ~WaylandIdleProbe() override;

  // Absent once the compositor connection is lost.
  std::optional<std::uint32_t> idleMilliseconds() override;
  // Wayland gives clients no global pointer position.
  std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() override { return std::nullopt; }
  Capability capability() override;

 private:
  struct Impl;
  explicit WaylandIdleProbe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
