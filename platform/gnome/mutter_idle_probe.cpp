#include "platform/gnome/mutter_idle_probe.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/gnome/shell_extension_foreground.h"

namespace vorn::gnome {
namespace {

constexpr std::chrono::milliseconds kLimit{1000};

}  // namespace

Result<std::unique_ptr<MutterIdleProbe>> MutterIdleProbe::open() {
  ASSIGN_OR_RETURN(Connection bus, openSessionBus());
  return std::unique_ptr<MutterIdleProbe>(new MutterIdleProbe(std::move(bus)));
}

std::optional<std::uint32_t> MutterIdleProbe::idleMilliseconds() {
  std::lock_guard lock(mutex_);
  auto reply = call(bus_.get(), "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                    "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), kLimit);
  if (!reply) return std::nullopt;
  guint64 idle = 0;
  g_variant_get(reply->get(), "(t)", &idle);
  return static_cast<std::uint32_t>(std::min<guint64>(idle, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::pair<std::int32_t, std::int32_t>> MutterIdleProbe::cursorPosition() {
  std::lock_guard lock(mutex_);
  auto reply = call(bus_.get(), kShellExtensionBusName, kShellExtensionPath, kShellExtensionInterface, "GetPointer",
                    nullptr, G_VARIANT_TYPE("(ii)"), kLimit);
  if (!reply) return std::nullopt;
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(reply->get(), "(ii)", &x, &y);
  return std::make_pair(x, y);
}

Capability MutterIdleProbe::capability() {
  std::lock_guard lock(mutex_);
  if (nameHasOwner(bus_.get(), "org.gnome.Mutter.IdleMonitor")) return {"mutter-idle-monitor", CapabilityState::Ok, ""};
  return {"mutter-idle-monitor", CapabilityState::Unsupported, "GNOME's idle monitor is not running."};
}

}  // namespace vorn::gnome
