// The ingest API under /ingest/v1 (device authentication), and the pre-signed storage uploads.
#include <fstream>

#include <fmt/format.h>

#include "core/base/random.h"
#include "devserver/server.h"

namespace vorn::devserver {

namespace {

// Lifetime of both upload URLs issued by one init: they expire 900 seconds after the server
// clock's time at that call.
constexpr std::int64_t kUploadUrlSeconds = 15 * 60;
// An open session without any event or heartbeat for this long is taken as abandoned (its
// stop may have been wiped with the outbox at sign-out) and no longer blocks a new start.
constexpr std::int64_t kAbandonedSessionSeconds = 10 * 60;
// A larger batch is refused whole, before any transaction starts; exactly 1000 events are still
// taken.
constexpr std::size_t kMaxBatch = 1000;

// The identity a verified device acts as. memberId scopes every session and screenshot lookup
// below.
struct Device {
  std::string id;
  std::string memberId;
  std::string companyId;
};

// "x-device-id" and "authorization: Device <key>", the key checked against its stored hash.
// Caller holds the mutex.
Result<Device> requireDevice(ServerState& s, const httplib::Request& req) {
  const std::string id = req.get_header_value("x-device-id");
  const std::string auth = req.get_header_value("Authorization");
  if (id.empty() || auth.empty()) return fail(apiError("AUTH_REQUIRED", "Device credentials required"));
  const auto invalid = [] { return fail(apiError("INVALID_TOKEN", "Invalid device credentials")); };
  // rfind from position 0 is a prefix test, so the scheme must be exactly "Device " with one space
  // and that case.
  if (auth.rfind("Device ", 0) != 0) return invalid();
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt q,
                   Stmt::prepare(db, "SELECT key_hash, member_id, company_id, blocked FROM devices WHERE id = ?1"));
  q.bind(1, id);
  ASSIGN_OR_RETURN(bool row, q.step());
  // substr(7) drops the seven characters of "Device ". The rest is hashed with the server's hash
  // key and compared in constant time to the stored hash. An unknown id and a wrong key both give
  // INVALID_TOKEN, so the answer does not tell which check failed.
  if (!row || !equalSecret(q.text(0), keyedHash(s.folder.secrets().hash, auth.substr(7)))) return invalid();
  // Blocking is reported only to a caller that presented the right key.
  if (q.int64(3) != 0) return fail(apiError("DEVICE_BLOCKED", "This device is blocked"));
  Device d{id, q.text(1), q.text(2)};
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db, "UPDATE devices SET last_seen_at = ?2 WHERE id = ?1"));
  // Each authenticated request stamps the device's last_seen_at with the server clock, even when
  // the request later fails validation.
  RETURN_IF_ERROR(u.bind(1, id).bind(2, formatZ(s.clock.now())).run());
  return d;
}

// A missing member row and a policy that does not parse both give the all-defaults policy rather
// than an error.
Result<ordered_json> memberPolicy(Db& db, const std::string& memberId) {
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db, "SELECT policy FROM members WHERE id = ?1"));
  q.bind(1, memberId);
  ASSIGN_OR_RETURN(bool row, q.step());
  return policyWithDefaults(row ? parseJson(q.text(0)).value_or(json::object()) : json::object());
}

// ---- event validation ----

enum class Kind { Text, NullableText, Moment, Boolean, Count };

// Empty when `p[key]` has the kind; otherwise why not.
std::string check(const json& p, const char* key, Kind kind) {
  // Absence passes only for NullableText. Count takes unsigned integers or signed ones of at least
  // 0, so -3 and 2.5 both fail.
  const auto it = p.find(key);
  const bool present = it != p.end();
  switch (kind) {
    case Kind::Text:
      if (present && it->is_string()) return {};
      return fmt::format("payload.{} must be a string", key);
    case Kind::NullableText:
      if (!present || it->is_null() || it->is_string()) return {};
      return fmt::format("payload.{} must be a string or null", key);
    case Kind::Moment:
      if (present && it->is_string() && parseInstant(it->get<std::string>())) return {};
      return fmt::format("payload.{} must be an RFC 3339 instant", key);
    case Kind::Boolean:
      if (present && it->is_boolean()) return {};
      return fmt::format("payload.{} must be a boolean", key);
    case Kind::Count:
      if (present && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) return {};
      return fmt::format("payload.{} must be a whole number of at least 0", key);
  }
  // Reached only for a value outside the enum.
  return {};
}

// A missing or non-string value gets the same message as an unlisted string.
std::string checkOneOf(const json& p, const char* key, std::initializer_list<const char*> values) {
  const auto it = p.find(key);
  if (it != p.end() && it->is_string()) {
    for (const char* v : values) {
      if (*it == v) return {};
    }
  }
  return fmt::format("payload.{} has an unknown value", key);
}

// Empty when the event is well formed; otherwise the first fault found.
std::string validateEvent(const json& ev) {
  // Envelope checks return at the first failure. Payload checks below are all collected, and the
  // first non-empty one is returned in the order the checks were pushed.
  if (!ev.is_object()) return "event must be an object";
  if (!ev.contains("eventId") || !ev["eventId"].is_string() || ev["eventId"].get<std::string>().empty()) {
    return "eventId must be a non-empty string";
  }
  if (!ev.contains("sequenceNo") || !ev["sequenceNo"].is_number_integer()) return "sequenceNo must be an integer";
  if (!ev.contains("createdAt") || !ev["createdAt"].is_string() || !parseInstant(ev["createdAt"].get<std::string>())) {
    return "createdAt must be an RFC 3339 instant";
  }
  if (!ev.contains("type") || !ev["type"].is_string()) return "type must be a string";
  if (!ev.contains("payload") || !ev["payload"].is_object()) return "payload must be an object";
  const json& p = ev["payload"];
  const std::string type = ev["type"];
  std::vector<std::string> faults;
  const auto need = [&](const char* key, Kind kind) { faults.push_back(check(p, key, kind)); };
  // Every type needs trackingSessionId, and its check is pushed first, so its message wins over
  // the type's own faults. For session.pause with no at and reason "x", the list holds an empty
  // string, the at message and the reason message, and the at message is returned.
  need("trackingSessionId", Kind::Text);
  if (type == "session.start") {
    need("projectId", Kind::Text);
    need("taskId", Kind::NullableText);
    need("startedAt", Kind::Moment);
  } else if (type == "session.pause") {
    need("at", Kind::Moment);
    faults.push_back(checkOneOf(p, "reason", {"user", "idle_discard"}));
  } else if (type == "session.resume") {
    need("at", Kind::Moment);
  } else if (type == "session.stop") {
    need("at", Kind::Moment);
    faults.push_back(checkOneOf(p, "reason", {"user", "policy", "system"}));
  } else if (type == "idle.transition") {
    need("isIdle", Kind::Boolean);
    need("thresholdMinutes", Kind::Count);
    // idleSince is needed only when isIdle is literally true. A missing isIdle reads as null here,
    // and its own check reports it instead.
    if (p.value("isIdle", json()) == true) need("idleSince", Kind::Moment);
  } else if (type == "activity.sample") {
    need("sampleAt", Kind::Moment);
    for (const char* key : {"sampleSeconds", "activeSeconds", "keyboardSignal", "mouseSignal"}) need(key, Kind::Count);
    need("isIdle", Kind::Boolean);
    need("activeWindowApp", Kind::NullableText);
  } else if (type == "app.session") {
    need("appName", Kind::Text);
    need("processName", Kind::NullableText);
    need("startedAt", Kind::Moment);
    need("endedAt", Kind::Moment);
  } else {
    // An unknown type returns at once, before any payload fault, including a bad
    // trackingSessionId.
    return fmt::format("unknown event type \"{}\"", type);
  }
  for (auto& f : faults) {
    if (!f.empty()) return f;
  }
  return {};
}

// The outcome of one event; code and message are filled only when it is rejected.
struct Verdict {
  std::string status;  // "accepted", "duplicate" or "rejected"
  std::string code;
  std::string message;
};

Verdict rejected(std::string code, std::string message) { return {"rejected", std::move(code), std::move(message)}; }

// Applies one well-formed event to the member's timer sessions. Caller holds the mutex and a transaction.
Result<Verdict> applyEvent(ServerState& s, const Device& device, const json& ev) {
  Db& db = s.folder.db();
  const json& p = ev["payload"];
  const std::string type = ev["type"];
  const std::string sessionId = p["trackingSessionId"];
  const std::int64_t now = unixSeconds(s.clock.now());

  ASSIGN_OR_RETURN(Stmt find, Stmt::prepare(db, "SELECT member_id, status FROM tracking_sessions WHERE id = ?1"));
  find.bind(1, sessionId);
  ASSIGN_OR_RETURN(bool exists, find.step());
  const std::string owner = exists ? find.text(0) : std::string();
  const std::string status = exists ? find.text(1) : std::string();

  if (type == "session.start") {
    if (exists) return rejected("CONFLICT", "This tracking session already exists");
    // Before testing for a running timer, this closes the member's unstopped sessions whose
    // last_seen_unix is more than 600 seconds before now, ending them at their last_seen_at. With
    // now = 10000, a session last seen at 9300 (700 s ago) is stopped. One last seen at 9500 (500
    // s ago) stays open and causes TIMER_CONFLICT.
    ASSIGN_OR_RETURN(Stmt close, Stmt::prepare(db,
                                               "UPDATE tracking_sessions SET status = 'stopped', ended_at = "
                                               "last_seen_at WHERE member_id = ?1 AND status != 'stopped' AND "
                                               "?2 - last_seen_unix > ?3"));
    RETURN_IF_ERROR(close.bind(1, device.memberId).bind(2, now).bind(3, kAbandonedSessionSeconds).run());
    ASSIGN_OR_RETURN(Stmt open, Stmt::prepare(db,
                                              "SELECT 1 FROM tracking_sessions WHERE member_id = ?1 "
                                              "AND status != 'stopped'"));
    open.bind(1, device.memberId);
    ASSIGN_OR_RETURN(bool busy, open.step());
    if (busy) return rejected("TIMER_CONFLICT", "Another timer is already running for this member");
    ASSIGN_OR_RETURN(Stmt ins, Stmt::prepare(db,
                                             "INSERT INTO tracking_sessions(id, member_id, device_id, project_id, "
                                             "task_id, status, started_at, last_seen_at, last_seen_unix) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6, ?6, ?7)"));
    std::optional<std::string> task;
    // A null or absent taskId binds as NULL.
    if (p.contains("taskId") && p["taskId"].is_string()) task = p["taskId"].get<std::string>();
    RETURN_IF_ERROR(ins.bind(1, sessionId)
                        .bind(2, device.memberId)
                        .bind(3, device.id)
                        .bind(4, p["projectId"].get<std::string>())
                        .bind(5, task)
                        .bind(6, p["startedAt"].get<std::string>())
                        .bind(7, now)
                        .run());
    return Verdict{"accepted", {}, {}};
  }

  // Sessions of other members are answered as unknown rather than forbidden.
  if (!exists || owner != device.memberId) return rejected("SESSION_NOT_FOUND", "Unknown tracking session");

  // Types other than pause, resume and stop keep the current status. Those types, and a stop of an
  // already stopped session, only refresh the last-seen fields.
  std::string next = status;
  std::optional<std::string> endedAt;
  if (type == "session.pause" || type == "session.resume") {
    // Pausing or resuming a stopped session is refused. A paused session may be paused again, and
    // a running one resumed again.
    if (status == "stopped") return rejected("CONFLICT", "This tracking session has already stopped");
    next = type == "session.pause" ? "paused" : "running";
  } else if (type == "session.stop" && status != "stopped") {
    next = "stopped";
    // ended_at comes from the client's at. COALESCE keeps the earlier ended_at whenever this stays
    // null, so a repeated stop does not move it.
    endedAt = p["at"].get<std::string>();
  }
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db,
                                         "UPDATE tracking_sessions SET status = ?2, ended_at = COALESCE(?3, ended_at), "
                                         "last_seen_at = ?4, last_seen_unix = ?5 WHERE id = ?1"));
  // Every accepted event refreshes last_seen_unix from the server clock, which keeps the session
  // from being taken as abandoned at the next start.
  RETURN_IF_ERROR(
      u.bind(1, sessionId).bind(2, next).bind(3, endedAt).bind(4, formatZ(s.clock.now())).bind(5, now).run());
  return Verdict{"accepted", {}, {}};
}

Result<ordered_json> eventsBatch(ServerState& s, const httplib::Request& req) {
  // The mutex is held for the whole batch, including the device check and the transaction.
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(Device device, requireDevice(s, req));
  ASSIGN_OR_RETURN(json body, bodyObject(req));
  if (!body.contains("events") || !body["events"].is_array()) {
    return fail(apiError("VALIDATION_ERROR", "events must be a list"));
  }
  const json& events = body["events"];
  if (events.size() > kMaxBatch) {
    return fail(apiError("VALIDATION_ERROR", fmt::format("a batch holds at most {} events", kMaxBatch)));
  }

  Db& db = s.folder.db();
  // One immediate transaction covers the batch. A database error on any event ends the request
  // before the commit, and results are returned only after every event has been written.
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  ASSIGN_OR_RETURN(Stmt known, Stmt::prepare(db, "SELECT 1 FROM events WHERE event_id = ?1 AND status = 'accepted'"));
  ASSIGN_OR_RETURN(Stmt record, Stmt::prepare(db,
                                              "INSERT INTO events(event_id, device_id, member_id, sequence_no, type, "
                                              "created_at, payload, status, code, received_at) "
                                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  const std::string receivedAt = formatZ(s.clock.now());
  std::uint32_t accepted = 0, duplicates = 0, rejectedCount = 0;
  ordered_json results = ordered_json::array();

  for (const json& ev : events) {
    // Falls back to an empty id so that a malformed event still gets a result line.
    const std::string eventId =
        ev.is_object() && ev.contains("eventId") && ev["eventId"].is_string() ? ev["eventId"].get<std::string>() : "";
    Verdict v;
    if (const std::string fault = validateEvent(ev); !fault.empty()) {
      v = rejected("VALIDATION_ERROR", fault);
    } else {
      // Only accepted rows count as seen, so a once-rejected event can be sent again and applied.
      // An event accepted earlier in this batch is already in the table, so a repeat of it later
      // in the same batch is a duplicate.
      known.reset().bind(1, eventId);
      ASSIGN_OR_RETURN(bool seen, known.step());
      if (seen) {
        v = {"duplicate", {}, {}};
      } else {
        ASSIGN_OR_RETURN(v, applyEvent(s, device, ev));
      }
    }

    // Duplicates leave no row. Accepted and rejected events are both recorded, with whichever
    // fields of a malformed event have the right type.
    if (v.status != "duplicate") {
      const auto str = [&](const char* key) -> std::optional<std::string> {
        if (ev.is_object() && ev.contains(key) && ev[key].is_string()) return ev[key].get<std::string>();
        return std::nullopt;
      };
      record.reset()
          .bind(1, eventId)
          .bind(2, device.id)
          .bind(3, device.memberId)
          .bind(5, str("type"))
          .bind(6, str("createdAt"))
          .bind(8, v.status)
          .bind(10, receivedAt);
      if (ev.is_object() && ev.contains("sequenceNo") && ev["sequenceNo"].is_number_integer()) {
        record.bind(4, ev["sequenceNo"].get<std::int64_t>());
      }
      // The payload is stored as its JSON text whatever its type, even for a rejected event.
      if (ev.is_object() && ev.contains("payload")) record.bind(7, ev["payload"].dump());
      if (!v.code.empty()) record.bind(9, v.code);
      RETURN_IF_ERROR(record.run());
    }

    // Results keep the order of the input list.
    ordered_json r;
    r["eventId"] = eventId;
    r["status"] = v.status;
    if (v.status == "accepted") ++accepted;
    if (v.status == "duplicate") ++duplicates;
    if (v.status == "rejected") {
      ++rejectedCount;
      r["code"] = v.code;
      r["message"] = v.message;
    }
    results.push_back(std::move(r));
  }
  // The commit happens once, after every event has been recorded.
  RETURN_IF_ERROR(tx.commit());

  ordered_json data;
  data["accepted"] = accepted;
  data["duplicates"] = duplicates;
  data["rejected"] = rejectedCount;
  data["results"] = std::move(results);
  return data;
}

Result<ordered_json> heartbeat(ServerState& s, const httplib::Request& req) {
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(Device device, requireDevice(s, req));
  ASSIGN_OR_RETURN(json body, bodyObject(req));
  ASSIGN_OR_RETURN(std::string sessionId, member::reqString(body, "trackingSessionId").map_error(validation));
  ASSIGN_OR_RETURN(std::string timerStatus, member::reqString(body, "timerStatus").map_error(validation));
  if (timerStatus != "running" && timerStatus != "paused") {
    return fail(apiError("VALIDATION_ERROR", "timerStatus must be running or paused"));
  }
  // queueDepth and appVersion are checked only for their type; a wrong type fails the whole
  // heartbeat.
  RETURN_IF_ERROR(member::optU32(body, "queueDepth").map_error(validation));
  RETURN_IF_ERROR(member::optString(body, "appVersion").map_error(validation));

  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db, "SELECT status FROM tracking_sessions WHERE id = ?1 AND member_id = ?2"));
  q.bind(1, sessionId).bind(2, device.memberId);
  ASSIGN_OR_RETURN(bool known, q.step());
  // A session the server never accepted (or has closed) is stopped as far as it is concerned.
  const std::string sessionStatus = known ? q.text(0) : "stopped";
  // Only a session this member owns is touched. Moving its last-seen time to now keeps it from
  // being closed as abandoned at the next start.
  if (known) {
    ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db,
                                           "UPDATE tracking_sessions SET last_seen_at = ?2, last_seen_unix = ?3 "
                                           "WHERE id = ?1"));
    RETURN_IF_ERROR(u.bind(1, sessionId).bind(2, formatZ(s.clock.now())).bind(3, unixSeconds(s.clock.now())).run());
  }
  ordered_json data;
  data["sessionStatus"] = sessionStatus;
  // The reply also carries the member's full policy, with defaults filled in.
  ASSIGN_OR_RETURN(data["policy"], memberPolicy(db, device.memberId));
  return data;
}

Result<ordered_json> policy(ServerState& s, const httplib::Request& req) {
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(Device device, requireDevice(s, req));
  return memberPolicy(s.folder.db(), device.memberId);
}

Result<ordered_json> screenshotInit(ServerState& s, const httplib::Request& req) {
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(Device device, requireDevice(s, req));
  ASSIGN_OR_RETURN(json body, bodyObject(req));
  const auto v = [](const AppError& e) { return validation(e); };
  ASSIGN_OR_RETURN(std::string eventId, member::reqString(body, "eventId").map_error(v));
  ASSIGN_OR_RETURN(std::string sessionId, member::reqString(body, "trackingSessionId").map_error(v));
  ASSIGN_OR_RETURN(std::string capturedAt, member::reqString(body, "capturedAt").map_error(v));
  ASSIGN_OR_RETURN(std::uint32_t monitorIndex, member::reqU32(body, "monitorIndex").map_error(v));
  ASSIGN_OR_RETURN(std::uint32_t width, member::reqU32(body, "width").map_error(v));
  ASSIGN_OR_RETURN(std::uint32_t height, member::reqU32(body, "height").map_error(v));
  ASSIGN_OR_RETURN(std::optional<double> activity, member::optNumber(body, "activityPercent").map_error(v));
  ASSIGN_OR_RETURN(std::string contentType, member::reqString(body, "contentType").map_error(v));
  // These checks follow the type checks above, so a missing field is reported before an empty
  // eventId.
  if (eventId.empty()) return fail(apiError("VALIDATION_ERROR", "eventId must not be empty"));
  if (!parseInstant(capturedAt)) return fail(apiError("VALIDATION_ERROR", "capturedAt must be an RFC 3339 instant"));
  if (width == 0 || height == 0) return fail(apiError("VALIDATION_ERROR", "width and height must be above 0"));
  if (contentType != "image/jpeg") return fail(apiError("VALIDATION_ERROR", "contentType must be image/jpeg"));

  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  ASSIGN_OR_RETURN(Stmt sess, Stmt::prepare(db, "SELECT 1 FROM tracking_sessions WHERE id = ?1 AND member_id = ?2"));
  sess.bind(1, sessionId).bind(2, device.memberId);
  ASSIGN_OR_RETURN(bool sessionKnown, sess.step());
  // The session may be in any status, but it must belong to this member.
  if (!sessionKnown) return fail(apiError("RESOURCE_NOT_FOUND", "Unknown tracking session"));

  ASSIGN_OR_RETURN(Stmt find, Stmt::prepare(db,
                                            "SELECT id, image_bytes FROM screenshots "
                                            "WHERE device_id = ?1 AND event_id = ?2"));
  find.bind(1, device.id).bind(2, eventId);
  ASSIGN_OR_RETURN(bool exists, find.step());
  ordered_json data;
  // A row whose image is already stored is finished here: it is marked completed and answered as
  // available, with no upload URLs. A row without an image keeps its id and gets fresh URLs, so
  // the upload can be retried.
  if (exists && !find.isNull(1)) {
    const std::string id = find.text(0);
    ASSIGN_OR_RETURN(Stmt done, Stmt::prepare(db, "UPDATE screenshots SET completed = 1 WHERE id = ?1"));
    RETURN_IF_ERROR(done.bind(1, id).run());
    RETURN_IF_ERROR(tx.commit());
    data["screenshotId"] = id;
    data["status"] = "available";
    return data;
  }
  std::string id;
  if (exists) {
    id = find.text(0);
  } else {
    // A new row starts with no byte counts and with completed at 0.
    id = uuidV4();
    ASSIGN_OR_RETURN(Stmt ins, Stmt::prepare(db,
                                             "INSERT INTO screenshots(id, event_id, device_id, member_id, session_id, "
                                             "captured_at, monitor_index, width, height, activity_percent, created_at) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    RETURN_IF_ERROR(ins.bind(1, id)
                        .bind(2, eventId)
                        .bind(3, device.id)
                        .bind(4, device.memberId)
                        .bind(5, sessionId)
                        .bind(6, capturedAt)
                        .bind(7, static_cast<std::int64_t>(monitorIndex))
                        .bind(8, static_cast<std::int64_t>(width))
                        .bind(9, static_cast<std::int64_t>(height))
                        .bind(10, activity)
                        .bind(11, formatZ(s.clock.now()))
                        .run());
  }
  RETURN_IF_ERROR(tx.commit());
  // Both URLs share one expiry, 900 seconds past now; for example, now = 1000 gives expires =
  // 1900.
  const std::int64_t expires = unixSeconds(s.clock.now()) + kUploadUrlSeconds;
  data["screenshotId"] = id;
  data["status"] = "pending";
  data["uploadUrl"] = uploadUrl(s, id, "image", expires);
  data["thumbnailUploadUrl"] = uploadUrl(s, id, "thumb", expires);
  return data;
}

// Only the full image must be stored; a missing thumbnail does not block completion. Unlike init,
// no transaction is opened for the single update.
Result<ordered_json> screenshotComplete(ServerState& s, const httplib::Request& req) {
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(Device device, requireDevice(s, req));
  ASSIGN_OR_RETURN(json body, bodyObject(req));
  ASSIGN_OR_RETURN(std::string id, member::reqString(body, "screenshotId").map_error(validation));
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db, "SELECT image_bytes FROM screenshots WHERE id = ?1 AND member_id = ?2"));
  q.bind(1, id).bind(2, device.memberId);
  ASSIGN_OR_RETURN(bool found, q.step());
  if (!found) return fail(apiError("RESOURCE_NOT_FOUND", "Unknown screenshot"));
  if (q.isNull(0)) return fail(apiError("CONFLICT", "The image has not been uploaded"));
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db, "UPDATE screenshots SET completed = 1 WHERE id = ?1"));
  RETURN_IF_ERROR(u.bind(1, id).run());
  ordered_json data;
  data["screenshotId"] = id;
  data["status"] = "available";
  return data;
}

// Bytes go to the file name plus ".part" first and are then renamed over the target, so abc.jpg is
// written as abc.jpg.part. A failed write leaves any earlier file in place.
Status writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
  const auto tmp = std::filesystem::path(file.string() + ".part");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return fail(AppError::other("cannot write " + tmp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) return fail(AppError::other("cannot store " + file.string() + ": " + ec.message()));
  return ok();
}

// Uploads carry no device headers; the signed id, kind and expiry in the URL are their only
// authorization.
Result<ordered_json> upload(ServerState& s, const httplib::Request& req) {
  const std::string id = req.matches[1];
  const std::string kind = req.matches[2];
  const std::string expiresText = req.get_param_value("expires");
  const std::string sig = req.get_param_value("sig");
  std::int64_t expires = 0;
  // expires = 0 marks a bad number, and the signature test below rejects it. "12x" stops after 2
  // of its 3 characters, and an empty or overlong value throws.
  try {
    std::size_t used = 0;
    expires = std::stoll(expiresText, &used);
    if (used != expiresText.size()) expires = 0;
  } catch (const std::exception&) {
    expires = 0;
  }
  // The signature is checked before the expiry, so a forged URL reads as invalid while a genuine
  // old one reads as expired.
  if (expires == 0 || !equalSecret(sig, uploadSignature(s.folder.secrets().upload, id, kind, expires))) {
    return fail(apiError("FORBIDDEN", "Invalid upload signature"));
  }
  // An expiry equal to now is still accepted.
  if (expires < unixSeconds(s.clock.now())) return fail(apiError("FORBIDDEN", "Upload URL expired"));
  if (req.get_header_value("Content-Type") != "image/jpeg") {
    return fail(apiError("VALIDATION_ERROR", "content-type must be image/jpeg"));
  }
  // The body must begin with the three bytes that every JPEG file starts with.
  if (req.body.size() < 3 || static_cast<unsigned char>(req.body[0]) != 0xFF ||
      static_cast<unsigned char>(req.body[1]) != 0xD8 || static_cast<unsigned char>(req.body[2]) != 0xFF) {
    return fail(apiError("VALIDATION_ERROR", "The body is not a JPEG image"));
  }

  // The mutex is taken only after the checks that need no database.
  std::lock_guard lock(s.mutex);
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db,
                                         "SELECT d.blocked FROM screenshots s JOIN devices d ON d.id = s.device_id "
                                         "WHERE s.id = ?1"));
  q.bind(1, id);
  ASSIGN_OR_RETURN(bool found, q.step());
  if (!found) return fail(apiError("RESOURCE_NOT_FOUND", "Unknown screenshot"));
  // A device blocked after its init can no longer upload, even with a valid URL.
  if (q.int64(0) != 0) return fail(apiError("DEVICE_BLOCKED", "This device is blocked"));
  // The image and thumbnail of one screenshot share its id: <id>.jpg and <id>.thumb.jpg.
  const auto file = s.folder.screenshotsDir() / (id + (kind == "image" ? ".jpg" : ".thumb.jpg"));
  RETURN_IF_ERROR(writeFileAtomically(file, req.body));
  ASSIGN_OR_RETURN(Stmt u,
                   Stmt::prepare(db, kind == "image" ? "UPDATE screenshots SET image_bytes = ?2 WHERE id = ?1"
                                                     : "UPDATE screenshots SET thumb_bytes = ?2 WHERE id = ?1"));
  // A repeated upload of the same kind overwrites the file and its byte count. Setting completed
  // is left to init or complete.
  RETURN_IF_ERROR(u.bind(1, id).bind(2, static_cast<std::int64_t>(req.body.size())).run());
  return ordered_json::object();
}

}  // namespace

void addIngestRoutes(httplib::Server& http, ServerState& s) {
  // s is captured by reference, so the state must outlive the server.
  const auto post = [&](const char* path, Result<ordered_json> (*f)(ServerState&, const httplib::Request&)) {
    http.Post(path,
              [&s, f](const httplib::Request& req, httplib::Response& res) { answer(res, [&] { return f(s, req); }); });
  };
  post("/ingest/v1/events/batch", eventsBatch);
  post("/ingest/v1/heartbeat", heartbeat);
  post("/ingest/v1/screenshots/init", screenshotInit);
  post("/ingest/v1/screenshots/complete", screenshotComplete);
  http.Get("/ingest/v1/policy",
           [&s](const httplib::Request& req, httplib::Response& res) { answer(res, [&] { return policy(s, req); }); });
  // The id must be a lower-case UUID and the kind either image or thumb. upload reads these two
  // groups as matches[1] and matches[2].
  http.Put(R"(/storage/v1/upload/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})/(image|thumb))",
           [&s](const httplib::Request& req, httplib::Response& res) { answer(res, [&] { return upload(s, req); }); });
}

}  // namespace vorn::devserver
