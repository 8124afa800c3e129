#include "core/tracker/tray_tooltip.h"

#include <fmt/format.h>

namespace vorn {

std::string formatElapsed(std::int64_t seconds) {
  const bool negative = seconds < 0;
  // Unsigned so that the most negative value has a magnitude too.
  const std::uint64_t abs =
      negative ? static_cast<std::uint64_t>(-(seconds + 1)) + 1 : static_cast<std::uint64_t>(seconds);
  return fmt::format("{}{}:{:02}:{:02}", negative ? "-" : "", abs / 3600, (abs % 3600) / 60, abs % 60);
}

std::string tooltipText(const ordered_json& snapshot) {
  const auto& status = snapshot.at("status");
  const auto& session = snapshot.at("session");
  if (session.is_object() && (status == "running" || status == "paused")) {
    const std::int64_t elapsed = snapshot.at("elapsedSeconds").get<std::int64_t>();
    const std::string project = session.at("projectName").get<std::string>();
    return fmt::format("{} {} \u00b7 {}", status == "running" ? "Tracking" : "Paused", formatElapsed(elapsed), project);
  }
  if (snapshot.at("blocked").get<bool>()) return kTooltipBlocked;
  return kTooltipNotTracking;
}

void TrayTooltip::refreshTray(const ordered_json& snapshot, WindowHost& windows) {
  std::string text = tooltipText(snapshot);
  std::lock_guard lock(mutex_);
  if (text == last_) return;
  last_ = text;
  windows.setTrayTooltip(std::move(text));
}

std::string TrayTooltip::lastTooltip() {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace vorn
