#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "core/base/result.h"
#include "platform/platform.h"

namespace vorn::gnome {

// One logical monitor of mutter's layout: its position in layout coordinates, the size of its
// current mode in physical pixels, its scale and whether it is the primary one.
struct LogicalMonitor {
  std::string connector;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool primary = false;
  // Whether x and y are in logical pixels (mutter's layout mode 2, as with fractional or
  // per-monitor scaling) rather than physical ones.
  bool logicalCoordinates = false;

  friend bool operator==(const LogicalMonitor&, const LogicalMonitor&) = default;
};

// Reads the answer of org.gnome.Mutter.DisplayConfig.GetCurrentState
// (ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}). A logical monitor spanning several
// physical ones (mirroring) is one monitor with its first member's mode. Fails on a malformed
// answer, or one whose logical monitors name no monitor with a current mode.
Result<std::vector<LogicalMonitor>> parseCurrentState(GVariant* state);

// The primary monitor as the window system sees it, all in physical pixels; absent when none
// is marked primary.
std::optional<MonitorGeometry> primaryGeometry(const std::vector<LogicalMonitor>& monitors);

// The primary monitor of a running GNOME session (GDK on Wayland names none); absent when
// mutter does not answer.
std::optional<MonitorGeometry> gnomePrimaryMonitor();

// Asks mutter for the current layout (time-limited).
Result<std::vector<LogicalMonitor>> currentLayout(GDBusConnection* bus);

}  // namespace vorn::gnome
