#pragma once

// TEMPORARY: stands in for the Tracker until it is wired into main.cpp, so that the shell
// (state events every second, "get_state", the tray tooltip, "Stop timer") can be run and
// tested now. Delete this file pair and its uses in main.cpp when the Tracker lands.

#include <mutex>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "commands/tray_tooltip.h"
#include "platform/platform.h"

namespace vorn::shell {

class StandinCore {
 public:
  StandinCore(WindowHost& windows, TrayTooltip& tray) : windows_(windows), tray_(tray) {}

  // Answers "get_state", "start_timer" and "stop_timer".
  void installHandlers(Dispatcher& dispatcher);
  // A detached thread that pushes the state once a second, as the tracker loop will.
  void startLoop();
  void stopSession(const std::string& reason);
  ordered_json snapshot();
  void pushState();

 private:
  WindowHost& windows_;
  TrayTooltip& tray_;
  std::mutex mutex_;
  std::optional<ordered_json> session_;
  std::int64_t elapsed_ = 0;
  std::string lastStopReason_;
};

}  // namespace vorn::shell
