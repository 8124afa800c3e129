#pragma once

// The records that cross the wire to and from the ingest server and the registration
// endpoint. Answers decode strictly: a required member that is missing, or a listed member
// of the wrong JSON type, fails the whole answer as an Other error; members not listed are
// ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/store/records.h"
#include "core/tracker/records.h"
#include "core/tracker/tracker_api.h"

namespace vorn {

// The fixed version text the server sees; it is not the program's own version.
inline constexpr const char* kWireAppVersion = "0.1.0";

// This build's answer for "platform" and "osVersion" at registration.
inline constexpr const char* kWirePlatform = "linux";

// The server's verdict on one event of a batch.
struct EventResult {
  std::string eventId;
  // "rejected" is the only value told apart; anything else counts as delivered.
  std::string status;
  std::optional<std::string> code;
  std::optional<std::string> message;

  static Result<EventResult> fromJson(const json& value);
};

struct BatchResponse {
  std::uint32_t accepted = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t rejected = 0;
  std::vector<EventResult> results;

  static Result<BatchResponse> fromJson(const json& value);
};

struct HeartbeatResponse {
  // The server's view of the timer session; only "stopped" is acted on.
  std::optional<std::string> sessionStatus;
  Policy policy;

  static Result<HeartbeatResponse> fromJson(const json& value);
};

struct ScreenshotInit {
  std::string screenshotId;
  // "available" means the server already holds the images.
  std::string status;
  std::optional<std::string> uploadUrl;
  std::optional<std::string> thumbnailUploadUrl;

  static Result<ScreenshotInit> fromJson(const json& value);
};

// The answer's data of a device registration; every member is required.
struct Registration {
  std::string deviceId;
  std::string companyId;
  std::string memberId;
  Policy policy;

  static Result<Registration> fromJson(const json& value);
};

// Request bodies.
ordered_json batchBody(const std::vector<OutboxEvent>& events);
ordered_json heartbeatBody(const SessionSummary& session, std::int64_t queueDepth);
ordered_json screenshotInitBody(const PendingScreenshot& row);
ordered_json screenshotCompleteBody(std::string_view screenshotId);
ordered_json registrationBody(std::string_view deviceKey, std::string_view displayName);

}  // namespace vorn
