#pragma once

#include <memory>
#include <mutex>

#include "platform/gnome/gnome_bus.h"
#include "platform/platform.h"

namespace vorn::gnome {

// Idle time from mutter's IdleMonitor (GetIdletime on /org/gnome/Mutter/IdleMonitor/Core):
// GNOME on Wayland offers ordinary programs no idle protocol, but this asks no permission. The
// cursor position comes from Vorn's shell extension when it runs, since Wayland hides it.
//
// Threading: any thread; calls take turns on the probe's own connection.
class MutterIdleProbe final : public InputProbe {
 public:
  static Result<std::unique_ptr<MutterIdleProbe>> open();

  // Absent when mutter does not answer within a second.
  std::optional<std::uint32_t> idleMilliseconds() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() override;
  Capability capability() override;

 private:
  explicit MutterIdleProbe(Connection bus) : bus_(std::move(bus)) {}

  std::mutex mutex_;
  Connection bus_;
};

}  // namespace vorn::gnome
