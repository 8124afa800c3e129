/*
 * Turns a state snapshot into tray tooltip text and passes it to the window host only when it
 * differs from the text last sent. trayTooltipText reads members leniently, so a missing or
 * mistyped member counts as empty, zero or false. refreshTray builds the text before taking
 * mutex_, then compares and stores it under the lock, so the same text is never handed over twice
 * in a row.
 */
#include "commands/tray_tooltip.h"

#include <cstdlib>

#include <fmt/format.h>

namespace vorn {

std::string formatElapsed(std::int64_t seconds) {
  // The sign is printed once and every part is computed from the magnitude, so -3725 gives
  // "-1:02:05".
  const std::int64_t magnitude = std::llabs(seconds);
  return fmt::format("{}{}:{:02}:{:02}", seconds < 0 ? "-" : "", magnitude / 3600, magnitude % 3600 / 60,
                     magnitude % 60);
}

std::string trayTooltipText(const ordered_json& snapshot) {
  auto text = [&](const char* key) -> std::string {
    auto it = snapshot.find(key);
    return it != snapshot.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string status = text("status");
  auto session = snapshot.find("session");
  const bool hasSession = session != snapshot.end() && session->is_object();
  // A session counts only while the status is running or paused; any other status, or a session
  // that is not an object, falls through to the blocked and idle texts.
  if (hasSession && (status == "running" || status == "paused")) {
    auto elapsedIt = snapshot.find("elapsedSeconds");
    // elapsedSeconds is read from the top level, not from inside session; a missing or non-integer
    // value shows as 0:00:00.
    const std::int64_t elapsed =
        elapsedIt != snapshot.end() && elapsedIt->is_number_integer() ? elapsedIt->get<std::int64_t>() : 0;
    auto project = session->find("projectName");
    const std::string projectName =
        project != session->end() && project->is_string() ? project->get<std::string>() : std::string();
    return fmt::format("{} {} \u00b7 {}", status == "running" ? "Tracking" : "Paused", formatElapsed(elapsed),
                       projectName);
  }
  auto blocked = snapshot.find("blocked");
  if (blocked != snapshot.end() && blocked->is_boolean() && blocked->get<bool>()) {
    return "Vorn \u2014 device blocked";
  }
  return "Vorn \u2014 not tracking";
}

void TrayTooltip::refreshTray(const ordered_json& snapshot) {
  std::string text = trayTooltipText(snapshot);
  std::lock_guard lock(mutex_);
  if (text == lastTooltip_) return;
  // Stored before the attempt, so a failed set is not retried until the text changes.
  lastTooltip_ = text;
  windows_.setTrayTooltip(std::move(text));
}

}  // namespace vorn
