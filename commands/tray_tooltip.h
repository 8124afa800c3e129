#pragma once

#include <mutex>
#include <string>

#include "core/base/json.h"
#include "platform/platform.h"

namespace vorn {

// Hours without leading zeros, then two-digit minutes and seconds: 309 gives "0:05:09".
// Negative values keep their sign in front ("-0:00:05"), each part truncated toward zero.
std::string formatElapsed(std::int64_t seconds);

// The tray tooltip for a StateSnapshot: "Tracking 1:05:09 · {project}", "Paused …",
// "Vorn — device blocked" or "Vorn — not tracking".
std::string trayTooltipText(const ordered_json& snapshot);

// The tray step of every state push. `lastTooltip` is behind its own lock, which is held
// while the text is handed to the window host; callers must not hold the tracker lock.
class TrayTooltip {
 public:
  explicit TrayTooltip(WindowHost& windows) : windows_(windows) {}
  void refreshTray(const ordered_json& snapshot);

 private:
  WindowHost& windows_;
  std::mutex mutex_;
  std::string lastTooltip_;
};

}  // namespace vorn
