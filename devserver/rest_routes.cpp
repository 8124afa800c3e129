// The backend's REST API as the UI reads it (profile, projects, tasks) and device registration.
#include <charconv>

#include "core/base/random.h"
#include "devserver/server.h"

namespace vorn::devserver {

namespace {

// The member id of `userId` in `companyId`; 403 "FORBIDDEN" when not a member (also for a
// company that does not exist, which is not told apart).
Result<std::string> requireMember(ServerState& s, const std::string& userId, const std::string& companyId) {
  ASSIGN_OR_RETURN(Stmt q,
                   Stmt::prepare(s.folder.db(), "SELECT id FROM members WHERE user_id = ?1 AND company_id = ?2"));
  q.bind(1, userId).bind(2, companyId);
  ASSIGN_OR_RETURN(bool row, q.step());
  if (!row) return fail(apiError("FORBIDDEN", "You are not a member of this company"));
  // projects and tasks use this only as a check and drop the id. registerDevice stores it on the
  // device row.
  return q.text(0);
}

// "limit": absent gives `fallback`; otherwise a whole number from 1 to 1000.
Result<std::int64_t> limitParam(const httplib::Request& req, std::int64_t fallback) {
  if (!req.has_param("limit")) return fallback;
  const std::string v = req.get_param_value("limit");
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Example: limit=50 gives 50. An empty value, limit=0, limit=1001 and limit=5x all fail with
  // VALIDATION_ERROR, which statusOf maps to 422.
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > 1000) {
    return fail(apiError("VALIDATION_ERROR", "limit must be a whole number from 1 to 1000"));
  }
  return n;
}

// Returns the signed-in user and all their memberships. The whole handler holds the state mutex,
// so it does not run at the same time as the other handlers here, which take it too.
Result<ordered_json> me(ServerState& s, const httplib::Request& req) {
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(AuthUser who, requireUser(s, req));
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db, "SELECT id, name, email FROM users WHERE id = ?1"));
  u.bind(1, who.userId);
  ASSIGN_OR_RETURN(bool found, u.step());
  // A valid token can outlive its user row. That case answers 401 like a bad token, not 404.
  if (!found) return fail(apiError("INVALID_TOKEN", "Invalid or expired access token"));
  ordered_json data;
  data["user"] = {{"id", u.text(0)}, {"name", u.text(1)}, {"email", u.text(2)}};
  data["memberships"] = ordered_json::array();
  // Sorted by the member row's own position first. So the demo user, seeded with memberships at
  // positions 0 and 1, sees its two companies in that order.
  ASSIGN_OR_RETURN(Stmt m, Stmt::prepare(db,
                                         "SELECT m.id, m.role, c.id, c.name FROM members m "
                                         "JOIN companies c ON c.id = m.company_id "
                                         "WHERE m.user_id = ?1 ORDER BY m.position, c.position"));
  m.bind(1, who.userId);
  while (true) {
    ASSIGN_OR_RETURN(bool row, m.step());
    if (!row) break;
    ordered_json membership;
    membership["id"] = m.text(0);
    membership["role"] = m.text(1);
    membership["company"] = {{"id", m.text(2)}, {"name", m.text(3)}};
    data["memberships"].push_back(std::move(membership));
  }
  return data;
}

// Membership is checked before the query parameters. A non-member gets 403 even when status or
// limit is malformed.
Result<ordered_json> projects(ServerState& s, const httplib::Request& req) {
  const std::string companyId = req.matches[1];
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(AuthUser who, requireUser(s, req));
  RETURN_IF_ERROR(requireMember(s, who.userId, companyId));
  const std::string status = req.has_param("status") ? req.get_param_value("status") : "all";
  // Example: status=archived keeps only archived projects, and no status means all. status=Active
  // fails because the compare is exact.
  if (status != "active" && status != "archived" && status != "all") {
    return fail(apiError("VALIDATION_ERROR", "status must be active, archived or all"));
  }
  ASSIGN_OR_RETURN(std::int64_t limit, limitParam(req, 200));
  // taskCount comes from a subquery for each project. It counts every task of the project, and
  // neither limit cuts it.
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(s.folder.db(),
                                         "SELECT p.id, p.name, p.client_name, p.description, p.status, "
                                         "(SELECT COUNT(*) FROM tasks t WHERE t.project_id = p.id) "
                                         "FROM projects p WHERE p.company_id = ?1 AND (?2 = 'all' OR p.status = ?2) "
                                         "ORDER BY p.position LIMIT ?3"));
  q.bind(1, companyId).bind(2, status).bind(3, limit);
  ordered_json list = ordered_json::array();
  while (true) {
    ASSIGN_OR_RETURN(bool row, q.step());
    if (!row) break;
    ordered_json p;
    p["id"] = q.text(0);
    p["name"] = q.text(1);
    // Projects without a client give JSON null, not an empty string.
    p["clientName"] = q.isNull(2) ? ordered_json(nullptr) : ordered_json(q.text(2));
    p["description"] = q.text(3);
    p["status"] = q.text(4);
    p["taskCount"] = q.int64(5);
    list.push_back(std::move(p));
  }
  return list;
}

// Checks membership, the limit, and that the project belongs to the company in the path, in that
// order. A project id from another company answers 404, so its tasks cannot be read through a
// company the caller belongs to.
Result<ordered_json> tasks(ServerState& s, const httplib::Request& req) {
  const std::string companyId = req.matches[1];
  const std::string projectId = req.matches[2];
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(AuthUser who, requireUser(s, req));
  RETURN_IF_ERROR(requireMember(s, who.userId, companyId));
  ASSIGN_OR_RETURN(std::int64_t limit, limitParam(req, 200));
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Stmt p, Stmt::prepare(db, "SELECT 1 FROM projects WHERE id = ?1 AND company_id = ?2"));
  p.bind(1, projectId).bind(2, companyId);
  ASSIGN_OR_RETURN(bool exists, p.step());
  if (!exists) return fail(apiError("RESOURCE_NOT_FOUND", "Project not found"));

  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db,
                                         "SELECT id, name, status FROM tasks WHERE project_id = ?1 "
                                         "ORDER BY position LIMIT ?2"));
  q.bind(1, projectId).bind(2, limit);
  ordered_json list = ordered_json::array();
  while (true) {
    ASSIGN_OR_RETURN(bool row, q.step());
    if (!row) break;
    ordered_json t;
    t["id"] = q.text(0);
    // Filled from the path, not from the row.
    t["projectId"] = projectId;
    t["name"] = q.text(1);
    t["status"] = q.text(2);
    list.push_back(std::move(t));
  }
  return list;
}

// Accepts exactly 43 characters, each one for which isalnum holds, or '-' or '_'. Reading each
// char as unsigned char keeps isalnum defined for bytes above 127.
bool isDeviceKey(const std::string& key) {
  if (key.size() != 43) return false;
  for (const unsigned char c : key) {
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Registers, or registers again, the caller's device under its member row in the path's company.
// Returns the device id together with the member's policy with defaults filled in.
Result<ordered_json> registerDevice(ServerState& s, const httplib::Request& req) {
  const std::string companyId = req.matches[1];
  std::lock_guard lock(s.mutex);
  ASSIGN_OR_RETURN(AuthUser who, requireUser(s, req));
  ASSIGN_OR_RETURN(std::string memberId, requireMember(s, who.userId, companyId));
  ASSIGN_OR_RETURN(json body, bodyObject(req));
  // A member of the wrong type fails validation. An absent member fails only when required;
  // otherwise it reads as an empty string, so absent optional fields are stored as empty text.
  const auto text = [&](const char* key, bool required) -> Result<std::string> {
    auto v = member::optString(body, key);
    if (!v) return fail(validation(v.error()));
    if (!*v) {
      if (required) return fail(apiError("VALIDATION_ERROR", std::string("missing member \"") + key + "\""));
      return std::string();
    }
    return **v;
  };
  ASSIGN_OR_RETURN(std::string deviceKey, text("deviceKey", true));
  ASSIGN_OR_RETURN(std::string displayName, text("displayName", true));
  ASSIGN_OR_RETURN(std::string platform, text("platform", false));
  ASSIGN_OR_RETURN(std::string osVersion, text("osVersion", false));
  ASSIGN_OR_RETURN(std::string appVersion, text("appVersion", false));
  // All five members are read before these checks. So a missing deviceKey is reported first, then
  // a missing displayName, and only then a malformed key.
  if (!isDeviceKey(deviceKey)) {
    return fail(apiError("VALIDATION_ERROR", "deviceKey must be 43 characters of URL-safe base64"));
  }
  // size() counts bytes, so a name of 200 multi-byte characters can be rejected.
  if (displayName.empty() || displayName.size() > 200) {
    return fail(apiError("VALIDATION_ERROR", "displayName must have 1 to 200 characters"));
  }

  Db& db = s.folder.db();
  // The lookup by key and the following insert or update share one immediate transaction. No other
  // writer can add the same key between them.
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  // Only a keyed hash of the device key, made with the folder's hash secret, is stored and
  // searched. The raw key is never written.
  const std::string keyHash = keyedHash(s.folder.secrets().hash, deviceKey);
  ASSIGN_OR_RETURN(Stmt find, Stmt::prepare(db, "SELECT id, blocked FROM devices WHERE key_hash = ?1"));
  find.bind(1, keyHash);
  ASSIGN_OR_RETURN(bool known, find.step());
  std::string deviceId;
  if (known) {
    // The same key is the same computer: it keeps its identifier and moves to this member.
    deviceId = find.text(0);
    // A blocked device returns before any write or commit, so it is neither moved nor updated.
    if (find.int64(1) != 0) return fail(apiError("DEVICE_BLOCKED", "This device is blocked"));
    ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db,
                                           "UPDATE devices SET company_id = ?2, member_id = ?3, display_name = ?4, "
                                           "platform = ?5, os_version = ?6, app_version = ?7 WHERE id = ?1"));
    RETURN_IF_ERROR(u.bind(1, deviceId)
                        .bind(2, companyId)
                        .bind(3, memberId)
                        .bind(4, displayName)
                        .bind(5, platform)
                        .bind(6, osVersion)
                        .bind(7, appVersion)
                        .run());
  } else {
    // registered_at is written only on insert, so a later registration keeps the first time.
    deviceId = uuidV4();
    ASSIGN_OR_RETURN(Stmt i, Stmt::prepare(db,
                                           "INSERT INTO devices(id, key_hash, company_id, member_id, display_name, "
                                           "platform, os_version, app_version, registered_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    RETURN_IF_ERROR(i.bind(1, deviceId)
                        .bind(2, keyHash)
                        .bind(3, companyId)
                        .bind(4, memberId)
                        .bind(5, displayName)
                        .bind(6, platform)
                        .bind(7, osVersion)
                        .bind(8, appVersion)
                        .bind(9, formatZ(s.clock.now()))
                        .run());
  }
  ASSIGN_OR_RETURN(Stmt pol, Stmt::prepare(db, "SELECT policy FROM members WHERE id = ?1"));
  pol.bind(1, memberId);
  ASSIGN_OR_RETURN(bool hasPolicy, pol.step());
  json stored = json::object();
  // No member row, or a policy text that does not parse, falls back to an empty object.
  // policyWithDefaults then fills that object in.
  if (hasPolicy) stored = parseJson(pol.text(0)).value_or(json::object());
  RETURN_IF_ERROR(tx.commit());

  ordered_json data;
  data["deviceId"] = deviceId;
  data["companyId"] = companyId;
  data["memberId"] = memberId;
  data["policy"] = policyWithDefaults(stored);
  return data;
}

}  // namespace

// Each ([^/]+) group in a path arrives as req.matches[1], req.matches[2] in the handlers. Every
// handler keeps a reference to s, so s must outlive http.
void addRestRoutes(httplib::Server& http, ServerState& s) {
  http.Get("/api/v1/me",
           [&s](const httplib::Request& req, httplib::Response& res) { answer(res, [&] { return me(s, req); }); });
  http.Get(R"(/api/v1/companies/([^/]+)/projects)", [&s](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] { return projects(s, req); });
  });
  http.Get(R"(/api/v1/companies/([^/]+)/projects/([^/]+)/tasks)",
           [&s](const httplib::Request& req, httplib::Response& res) { answer(res, [&] { return tasks(s, req); }); });
  http.Post(R"(/api/v1/companies/([^/]+)/devices/register)", [&s](const httplib::Request& req, httplib::Response& res) {
    answer(res, [&] { return registerDevice(s, req); });
  });
}

}  // namespace vorn::devserver
