#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/json.h"
#include "platform/platform.h"

namespace vorn {

inline constexpr const char* kTooltipNotTracking = "Vorn \u2014 not tracking";
inline constexpr const char* kTooltipBlocked = "Vorn \u2014 device blocked";

// Elapsed seconds as H:MM:SS (hours without leading zeros). A negative time, possible after
// an idle discard, is written with a leading minus sign.
std::string formatElapsed(std::int64_t seconds);

// The tray tooltip for a state snapshot.
std::string tooltipText(const ordered_json& snapshot);

// The tooltip last handed to the tray.
//
// Threading: its own small lock, never held together with the tracker lock. The lock is held
// while the tooltip is handed to the shell, so concurrent refreshes cannot overtake each other.
class TrayTooltip {
 public:
  // Hands the snapshot's tooltip to the tray unless it equals the last one. The text is
  // remembered before the attempt, so a failed one is not retried until the text changes.
  void refreshTray(const ordered_json& snapshot, WindowHost& windows);
  std::string lastTooltip();

 private:
  std::mutex mutex_;
  std::string last_;
};

}  // namespace vorn
