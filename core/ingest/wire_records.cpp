#include "core/ingest/wire_records.h"

#include <cmath>

namespace vorn {

Result<EventResult> EventResult::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "an event result"));
  EventResult r;
  ASSIGN_OR_RETURN(r.eventId, member::reqString(v, "eventId"));
  ASSIGN_OR_RETURN(r.status, member::reqString(v, "status"));
  ASSIGN_OR_RETURN(r.code, member::optString(v, "code"));
  ASSIGN_OR_RETURN(r.message, member::optString(v, "message"));
  return r;
}

Result<BatchResponse> BatchResponse::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a batch response"));
  BatchResponse r;
  ASSIGN_OR_RETURN(r.accepted, member::reqU32(v, "accepted"));
  ASSIGN_OR_RETURN(r.duplicates, member::reqU32(v, "duplicates"));
  ASSIGN_OR_RETURN(r.rejected, member::reqU32(v, "rejected"));
  ASSIGN_OR_RETURN(const json* results, member::reqArray(v, "results"));
  r.results.reserve(results->size());
  for (const auto& item : *results) {
    ASSIGN_OR_RETURN(auto result, EventResult::fromJson(item));
    r.results.push_back(std::move(result));
  }
  return r;
}

Result<HeartbeatResponse> HeartbeatResponse::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a heartbeat response"));
  HeartbeatResponse r;
  ASSIGN_OR_RETURN(r.sessionStatus, member::optString(v, "sessionStatus"));
  ASSIGN_OR_RETURN(const json* policy, member::reqObject(v, "policy"));
  ASSIGN_OR_RETURN(r.policy, Policy::fromJson(*policy));
  return r;
}

Result<ScreenshotInit> ScreenshotInit::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a screenshot init"));
  ScreenshotInit r;
  ASSIGN_OR_RETURN(r.screenshotId, member::reqString(v, "screenshotId"));
  ASSIGN_OR_RETURN(r.status, member::reqString(v, "status"));
  ASSIGN_OR_RETURN(r.uploadUrl, member::optString(v, "uploadUrl"));
  ASSIGN_OR_RETURN(r.thumbnailUploadUrl, member::optString(v, "thumbnailUploadUrl"));
  return r;
}

Result<Registration> Registration::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a registration"));
  Registration r;
  ASSIGN_OR_RETURN(r.deviceId, member::reqString(v, "deviceId"));
  ASSIGN_OR_RETURN(r.companyId, member::reqString(v, "companyId"));
  ASSIGN_OR_RETURN(r.memberId, member::reqString(v, "memberId"));
  ASSIGN_OR_RETURN(const json* policy, member::reqObject(v, "policy"));
  ASSIGN_OR_RETURN(r.policy, Policy::fromJson(*policy));
  return r;
}

ordered_json batchBody(const std::vector<OutboxEvent>& events) {
  ordered_json list = ordered_json::array();
  for (const auto& e : events) {
    list.push_back(ordered_json{{"eventId", e.event_id},
                                {"sequenceNo", e.sequence_no},
                                {"type", e.type},
                                {"createdAt", e.created_at},
                                {"payload", e.payload}});
  }
  return ordered_json{{"events", std::move(list)}};
}

ordered_json heartbeatBody(const SessionSummary& session, std::int64_t queueDepth) {
  return ordered_json{{"trackingSessionId", session.sessionId},
                      {"timerStatus", session.status == SessionStatus::Paused ? "paused" : "running"},
                      {"queueDepth", queueDepth},
                      {"appVersion", kWireAppVersion}};
}

ordered_json screenshotInitBody(const PendingScreenshot& row) {
  ordered_json activity = nullptr;
  if (row.activity_percent && std::isfinite(*row.activity_percent)) activity = *row.activity_percent;
  return ordered_json{{"eventId", row.event_id},
                      {"trackingSessionId", row.session_id},
                      {"capturedAt", row.captured_at},
                      {"monitorIndex", row.monitor_index},
                      {"width", row.width},
                      {"height", row.height},
                      {"activityPercent", std::move(activity)},
                      {"contentType", "image/jpeg"}};
}

ordered_json screenshotCompleteBody(std::string_view screenshotId) {
  return ordered_json{{"screenshotId", screenshotId}};
}

ordered_json registrationBody(std::string_view deviceKey, std::string_view displayName) {
  return ordered_json{{"deviceKey", deviceKey},
                      {"displayName", displayName},
                      {"platform", kWirePlatform},
                      {"osVersion", kWirePlatform},
                      {"appVersion", kWireAppVersion}};
}

}  // namespace vorn
