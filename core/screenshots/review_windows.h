#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vorn {

inline constexpr const char* kToastLabel = "screenshot-toast";
inline constexpr const char* kViewerLabel = "screenshot-viewer";
inline constexpr const char* kReviewEvent = "tracker://screenshot-review";

inline constexpr int kToastWidth = 320;
inline constexpr int kToastHeight = 300;

// Bottom right of the primary monitor, in logical pixels, clear of the edge and the panel:
// left = x/s + w/s − 320 − 16, top = y/s + h/s − 300 − 56; (16, 16) when the monitor is unknown.
std::pair<int, int> toastPosition(const std::optional<MonitorGeometry>& primary);

WindowSpec toastWindowSpec(const std::optional<MonitorGeometry>& primary);
WindowSpec viewerWindowSpec();

// The fallback notification when the toast cannot be shown.
Notification reviewNotification(std::size_t screens, bool sound);

}  // namespace vorn
