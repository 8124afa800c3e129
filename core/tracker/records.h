#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/instant.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace vorn {

// The company's tracking policy for this member. Every member is optional on the wire and
// takes its default when missing; the stored and shown form always has all seven, in order.
struct Policy {
  bool trackingEnabled = true;
  std::uint32_t idleThresholdMinutes = 5;
  std::string idleHandling = "prompt";
  std::uint32_t screenshotsPerBlock = 0;
  bool screenshotMemberSelfView = true;
  bool appTrackingEnabled = true;
  bool manualTimeAllowed = true;

  ordered_json toJson() const;
  // Strict: a member of the wrong type (an unsigned member given -1 or 2.5) fails as Other.
  static Result<Policy> fromJson(const json& value);
  bool operator==(const Policy&) const = default;
};

// The registered device (key "config"). All four members are required when read back.
struct DeviceConfig {
  std::string apiUrl;
  std::string deviceId;
  std::string companyId;
  std::string memberId;

  ordered_json toJson() const;
  static Result<DeviceConfig> fromJson(const json& value);
  bool operator==(const DeviceConfig&) const = default;
};

// The user's screenshot preferences on this computer (key "preferences").
struct Preferences {
  bool screenshotNotify = true;
  bool screenshotSound = true;

  ordered_json toJson() const;
  // A missing member takes its default (true).
  static Result<Preferences> fromJson(const json& value);
  bool operator==(const Preferences&) const = default;
};

enum class SessionStatus { Stopped, Running, Paused };
const char* statusText(SessionStatus status);
std::optional<SessionStatus> parseStatus(std::string_view text);

// The timer session (key "session"). Instants are written with "Z".
struct ActiveSession {
  std::string sessionId;
  std::string projectId;
  std::string projectName;
  std::optional<std::string> taskId;
  std::optional<std::string> taskName;
  Instant startedAt;
  SessionStatus status = SessionStatus::Running;
  std::int64_t bankedSeconds = 0;
  std::optional<Instant> runningSince;
  Instant lastAliveAt;

  ordered_json toJson() const;
  static Result<ActiveSession> fromJson(const json& value);
  bool operator==(const ActiveSession&) const = default;
};

// Seconds of sessions that ended on a local calendar date (key "today").
struct TodayTotal {
  std::string date;
  std::int64_t seconds = 0;

  ordered_json toJson() const;
  static Result<TodayTotal> fromJson(const json& value);
  bool operator==(const TodayTotal&) const = default;
};

}  // namespace vorn
