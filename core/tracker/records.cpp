#include "core/tracker/records.h"

#include <fmt/format.h>

namespace vorn {

namespace {

ordered_json optText(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

Result<Instant> reqInstant(const json& obj, std::string_view key) {
  ASSIGN_OR_RETURN(std::string text, member::reqString(obj, key));
  auto t = parseInstant(text);
  if (!t) return fail(AppError::other(fmt::format("invalid instant for member \"{}\": {}", key, text)));
  return *t;
}

Result<std::optional<Instant>> optInstant(const json& obj, std::string_view key) {
  ASSIGN_OR_RETURN(auto text, member::optString(obj, key));
  if (!text) return std::optional<Instant>{};
  auto t = parseInstant(*text);
  if (!t) return fail(AppError::other(fmt::format("invalid instant for member \"{}\": {}", key, *text)));
  return std::optional<Instant>(*t);
}

}  // namespace

ordered_json Policy::toJson() const {
  return ordered_json{{"trackingEnabled", trackingEnabled},
                      {"idleThresholdMinutes", idleThresholdMinutes},
                      {"idleHandling", idleHandling},
                      {"screenshotsPerBlock", screenshotsPerBlock},
                      {"screenshotMemberSelfView", screenshotMemberSelfView},
                      {"appTrackingEnabled", appTrackingEnabled},
                      {"manualTimeAllowed", manualTimeAllowed}};
}

Result<Policy> Policy::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a policy"));
  Policy p;
  ASSIGN_OR_RETURN(auto trackingEnabled, member::optBool(v, "trackingEnabled"));
  ASSIGN_OR_RETURN(auto idleThreshold, member::optU32(v, "idleThresholdMinutes"));
  ASSIGN_OR_RETURN(auto idleHandling, member::optString(v, "idleHandling"));
  ASSIGN_OR_RETURN(auto perBlock, member::optU32(v, "screenshotsPerBlock"));
  ASSIGN_OR_RETURN(auto selfView, member::optBool(v, "screenshotMemberSelfView"));
  ASSIGN_OR_RETURN(auto appTracking, member::optBool(v, "appTrackingEnabled"));
  ASSIGN_OR_RETURN(auto manualTime, member::optBool(v, "manualTimeAllowed"));
  if (trackingEnabled) p.trackingEnabled = *trackingEnabled;
  if (idleThreshold) p.idleThresholdMinutes = *idleThreshold;
  if (idleHandling) p.idleHandling = *idleHandling;
  if (perBlock) p.screenshotsPerBlock = *perBlock;
  if (selfView) p.screenshotMemberSelfView = *selfView;
  if (appTracking) p.appTrackingEnabled = *appTracking;
  if (manualTime) p.manualTimeAllowed = *manualTime;
  return p;
}

ordered_json DeviceConfig::toJson() const {
  return ordered_json{{"apiUrl", apiUrl}, {"deviceId", deviceId}, {"companyId", companyId}, {"memberId", memberId}};
}

Result<DeviceConfig> DeviceConfig::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a device configuration"));
  DeviceConfig c;
  ASSIGN_OR_RETURN(c.apiUrl, member::reqString(v, "apiUrl"));
  ASSIGN_OR_RETURN(c.deviceId, member::reqString(v, "deviceId"));
  ASSIGN_OR_RETURN(c.companyId, member::reqString(v, "companyId"));
  ASSIGN_OR_RETURN(c.memberId, member::reqString(v, "memberId"));
  return c;
}

ordered_json Preferences::toJson() const {
  return ordered_json{{"screenshotNotify", screenshotNotify}, {"screenshotSound", screenshotSound}};
}

Result<Preferences> Preferences::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a preferences"));
  Preferences p;
  ASSIGN_OR_RETURN(auto notify, member::optBool(v, "screenshotNotify"));
  ASSIGN_OR_RETURN(auto sound, member::optBool(v, "screenshotSound"));
  if (notify) p.screenshotNotify = *notify;
  if (sound) p.screenshotSound = *sound;
  return p;
}

const char* statusText(SessionStatus status) {
  switch (status) {
    case SessionStatus::Stopped: return "stopped";
    case SessionStatus::Running: return "running";
    case SessionStatus::Paused: return "paused";
  }
  return "stopped";
}

std::optional<SessionStatus> parseStatus(std::string_view text) {
  if (text == "stopped") return SessionStatus::Stopped;
  if (text == "running") return SessionStatus::Running;
  if (text == "paused") return SessionStatus::Paused;
  return std::nullopt;
}

ordered_json ActiveSession::toJson() const {
  return ordered_json{{"sessionId", sessionId},
                      {"projectId", projectId},
                      {"projectName", projectName},
                      {"taskId", optText(taskId)},
                      {"taskName", optText(taskName)},
                      {"startedAt", formatZ(startedAt)},
                      {"status", statusText(status)},
                      {"bankedSeconds", bankedSeconds},
                      {"runningSince", runningSince ? ordered_json(formatZ(*runningSince)) : ordered_json(nullptr)},
                      {"lastAliveAt", formatZ(lastAliveAt)}};
}

Result<ActiveSession> ActiveSession::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a session"));
  ActiveSession s;
  ASSIGN_OR_RETURN(s.sessionId, member::reqString(v, "sessionId"));
  ASSIGN_OR_RETURN(s.projectId, member::reqString(v, "projectId"));
  ASSIGN_OR_RETURN(s.projectName, member::reqString(v, "projectName"));
  ASSIGN_OR_RETURN(s.taskId, member::optString(v, "taskId"));
  ASSIGN_OR_RETURN(s.taskName, member::optString(v, "taskName"));
  ASSIGN_OR_RETURN(s.startedAt, reqInstant(v, "startedAt"));
  ASSIGN_OR_RETURN(std::string status, member::reqString(v, "status"));
  auto parsed = parseStatus(status);
  if (!parsed) return fail(AppError::other(fmt::format("unknown session status \"{}\"", status)));
  s.status = *parsed;
  ASSIGN_OR_RETURN(s.bankedSeconds, member::reqI64(v, "bankedSeconds"));
  ASSIGN_OR_RETURN(s.runningSince, optInstant(v, "runningSince"));
  ASSIGN_OR_RETURN(s.lastAliveAt, reqInstant(v, "lastAliveAt"));
  return s;
}

ordered_json TodayTotal::toJson() const { return ordered_json{{"date", date}, {"seconds", seconds}}; }

Result<TodayTotal> TodayTotal::fromJson(const json& v) {
  RETURN_IF_ERROR(member::expectObject(v, "a today total"));
  TodayTotal t;
  ASSIGN_OR_RETURN(t.date, member::reqString(v, "date"));
  ASSIGN_OR_RETURN(t.seconds, member::reqI64(v, "seconds"));
  return t;
}

}  // namespace vorn
