#include "core/screenshots/review_windows.h"

#include <cmath>

#include <fmt/format.h>

namespace vorn {

std::pair<int, int> toastPosition(const std::optional<MonitorGeometry>& primary) {
  if (!primary || !(primary->scale > 0) || !std::isfinite(primary->scale)) return {16, 16};
  const double s = primary->scale;
  // Rounded down so the margins are never smaller than asked.
  const double left = primary->x / s + primary->width / s - kToastWidth - 16;
  const double top = primary->y / s + primary->height / s - kToastHeight - 56;
  return {static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top))};
}

WindowSpec toastWindowSpec(const std::optional<MonitorGeometry>& primary) {
  WindowSpec spec;
  spec.label = kToastLabel;
  spec.title = "Vorn screenshot";
  spec.width = kToastWidth;
  spec.height = kToastHeight;
  spec.position = toastPosition(primary);
  spec.resizable = false;
  spec.decorated = false;
  spec.alwaysOnTop = true;
  spec.skipTaskbar = true;
  spec.focus = false;
  return spec;
}

WindowSpec viewerWindowSpec() {
  WindowSpec spec;
  spec.label = kViewerLabel;
  spec.title = "Review screenshot";
  spec.width = 960;
  spec.height = 640;
  spec.minSize = std::pair{480, 360};
  spec.resizable = true;
  spec.decorated = true;
  spec.alwaysOnTop = true;
  spec.skipTaskbar = false;
  spec.focus = true;
  return spec;
}

Notification reviewNotification(std::size_t screens, bool sound) {
  Notification n;
  n.title = "Screenshot taken";
  n.body = screens == 1 ? std::string("1 screen captured") : fmt::format("{} screens captured", screens);
  n.sound = sound;
  return n;
}

}  // namespace vorn
