// Activity samples ("activity.sample") and application usage ("app.session").

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/tracker/tracker.h"

namespace vorn {

namespace {

// Replaces every byte that does not start a well-formed UTF-8 sequence with U+FFFD, so that a
// file name or window class in another encoding cannot make the event unwritable.
std::string validUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    bool good = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; good && k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      good = b >= min && b <= max;
    }
    if (good) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The executable's file name, cut from the reported bytes themselves. Going through
// std::filesystem::path would convert them to UTF-16 on Windows, which loses bytes that are not
// UTF-8 before they can be replaced.
std::string_view fileNameOf(std::string_view path) {
  constexpr bool backslashToo = std::filesystem::path::preferred_separator == '\\';
  const auto cut = path.find_last_of(backslashToo ? "/\\" : "/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The application record for what the platform reports; absent when nothing names it.
std::optional<AppUsage> candidateFrom(const std::optional<ForegroundOwner>& owner, Instant now) {
  if (!owner) return std::nullopt;
  std::optional<std::string> processName;
  std::string file = validUtf8(fileNameOf(owner->executablePath));
  if (!file.empty()) processName = std::move(file);
  std::string appName;
  if (!isBlank(owner->displayName)) {
    appName = validUtf8(owner->displayName);
  } else if (processName) {
    appName = *processName;
  } else {
    return std::nullopt;
  }
  return AppUsage{std::move(appName), std::move(processName), now};
}

}  // namespace

bool Tracker::readCursorMoved() {
  const auto position = input_.cursorPosition();
  const bool moved = position && s_.lastCursor && *position != *s_.lastCursor;
  s_.lastCursor = position;
  return moved;
}

void Tracker::countTick(bool active, bool cursorMoved) {
  ++s_.sampleTicks;
  if (active) {
    ++s_.sampleActiveTicks;
    // Input during a second in which the pointer stayed still is taken as keyboard input.
    if (cursorMoved) {
      ++s_.sampleMouseTicks;
    } else {
      ++s_.sampleKeyboardTicks;
    }
  }
  if (s_.idleSince && !s_.idleReturnedAt) s_.sampleIdle = true;
}

Status Tracker::emitSample(Instant now) {
  const std::uint32_t ticks = std::exchange(s_.sampleTicks, 0);
  const std::uint32_t activeTicks = std::exchange(s_.sampleActiveTicks, 0);
  const std::uint32_t keyboard = std::exchange(s_.sampleKeyboardTicks, 0);
  const std::uint32_t mouse = std::exchange(s_.sampleMouseTicks, 0);
  const bool idle = std::exchange(s_.sampleIdle, false);
  if (ticks == 0 || !s_.session) return ok();
  ordered_json app = nullptr;
  if (s_.policy.appTrackingEnabled && s_.currentApp) app = s_.currentApp->appName;
  return appendSessionEvent("activity.sample", ordered_json{{"trackingSessionId", s_.session->sessionId},
                                                            {"sampleAt", formatOffset(now)},
                                                            {"sampleSeconds", ticks},
                                                            {"activeSeconds", activeTicks},
                                                            {"keyboardSignal", keyboard},
                                                            {"mouseSignal", mouse},
                                                            {"isIdle", idle},
                                                            {"activeWindowApp", std::move(app)}});
}

Status Tracker::followForegroundApp(Instant now) {
  std::optional<AppUsage> candidate = candidateFrom(foreground_.foregroundOwner(), now);
  const bool same = candidate ? (s_.currentApp && s_.currentApp->appName == candidate->appName) : !s_.currentApp;
  if (same) return ok();
  RETURN_IF_ERROR(closeApp(now));
  s_.currentApp = std::move(candidate);
  return ok();
}

Status Tracker::closeApp(Instant t) {
  std::optional<AppUsage> app = std::exchange(s_.currentApp, std::nullopt);
  if (!app || !s_.session) return ok();
  // Visits of a second or less are noise from switching windows.
  if (secondsBetween(app->startedAt, t) <= 1) return ok();
  return appendSessionEvent(
      "app.session",
      ordered_json{{"trackingSessionId", s_.session->sessionId},
                   {"appName", app->appName},
                   {"processName", app->processName ? ordered_json(*app->processName) : ordered_json(nullptr)},
                   {"startedAt", formatOffset(app->startedAt)},
                   {"endedAt", formatOffset(t)}});
}

Status Tracker::flushActivity(Instant now) {
  RETURN_IF_ERROR(emitSample(now));
  return closeApp(now);
}

}  // namespace vorn
