// The password sign-in, session refresh, user lookup and sign-out of the hosted authentication
// service, in the request and answer shapes its official JavaScript client uses.
#include <algorithm>

#include <fmt/format.h>

#include "core/base/random.h"

#include "devserver/anon_key.h"
#include "devserver/server.h"

namespace vorn::devserver {

namespace {

// Access tokens live one hour. A token issued at now = 1000 carries exp = 4600, expires_in 3600
// and expires_at 4600.
constexpr std::int64_t kAccessTokenSeconds = 3600;
// A refresh token that was just rotated may be presented once more for this long: several
// windows of the app share one stored session and may refresh it at the same moment.
constexpr std::int64_t kRefreshReuseSeconds = 10;

std::int64_t nowSeconds(const ServerState& s) { return unixSeconds(s.clock.now()); }

// The client reads the message from "msg" (then "message", "error_description", "error") and
// the code from "code" when the answer names API version 2024-01-01, else from "error_code";
// the older OAuth members are kept for older clients.
void authError(httplib::Response& res, int status, const std::string& code, const std::string& message,
               const char* oauthError = nullptr) {
  // Each name the client might read is filled, so old and new clients find the same code and
  // message.
  ordered_json body;
  body["code"] = code;
  body["error_code"] = code;
  body["msg"] = message;
  body["message"] = message;
  // The OAuth members appear only when a caller passes oauthError; sendAuth passes it on just for
  // Api errors.
  if (oauthError) {
    body["error"] = oauthError;
    body["error_description"] = message;
  }
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

bool checkApiKey(const httplib::Request& req, httplib::Response& res) {
  // The version header is set before the key check, so even the 401 answer tells the client to
  // read "code".
  res.set_header("X-Supabase-Api-Version", "2024-01-01");
  if (req.get_header_value("apikey") == kAnonKey) return true;
  authError(res, 401, "invalid_api_key", "Invalid API key: send the server's anon key in the \"apikey\" header");
  return false;
}

std::string bearerToken(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  // A header shorter than "bearer " yields an empty token, which fails JWT verification and is
  // reported as an invalid token.
  if (h.size() < 7) return {};
  // The scheme is matched case-insensitively, so "Bearer abc" and "BEARER abc" both yield "abc".
  std::string scheme = h.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "bearer " ? h.substr(7) : std::string();
}

// This tells callers why verification failed, so /auth/v1/user can answer 403 session_not_found
// instead of 401 bad_jwt.
enum class TokenProblem { Invalid, SessionGone };

// Checks signature, expiry, audience and that the session is still signed in. Caller holds the mutex.
Result<AuthUser> verifyAccess(ServerState& s, const std::string& token, TokenProblem* problem) {
  *problem = TokenProblem::Invalid;
  // The caller's problem flag starts at Invalid, so every failure except a missing session leaves
  // it there. Callers test for a Storage error kind before they look at the flag.
  const auto claims = verifyJwt(s.folder.secrets().jwt, token);
  const auto invalid = [] { return fail(AppError::other("invalid token")); };
  if (!claims) return invalid();
  const json& c = *claims;
  // The expiry test is strict: a token with exp 1000 is already rejected at now = 1000.
  if (!c.contains("exp") || !c["exp"].is_number_integer() || c["exp"].get<std::int64_t>() <= nowSeconds(s)) {
    return invalid();
  }
  // A validly signed token still needs the "authenticated" audience and string sub and session_id
  // claims, because the session lookup below binds both.
  if (c.value("aud", json()) != "authenticated" || !c.contains("sub") || !c["sub"].is_string() ||
      !c.contains("session_id") || !c["session_id"].is_string()) {
    return invalid();
  }
  AuthUser user{c["sub"].get<std::string>(), c["session_id"].get<std::string>()};
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(s.folder.db(),
                                         "SELECT 1 FROM auth_sessions WHERE id = ?1 AND user_id = ?2 AND revoked = 0"));
  q.bind(1, user.sessionId).bind(2, user.userId);
  ASSIGN_OR_RETURN(bool row, q.step());
  // A token signed before a logout stays valid by signature and expiry, but its session row is now
  // revoked, so it is refused here.
  if (!row) {
    *problem = TokenProblem::SessionGone;
    return invalid();
  }
  return user;
}

struct UserRow {
  std::string id, email, name, createdAt;
  std::optional<std::string> lastSignInAt;
};

// `where` is spliced into the SQL as a column name while the value is bound; callers pass only the
// literals "email" and "id".
Result<std::optional<UserRow>> findUser(Db& db, const char* where, const std::string& value) {
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db, fmt::format("SELECT id, email, name, created_at, last_sign_in_at "
                                                         "FROM users WHERE {} = ?1",
                                                         where)));
  q.bind(1, value);
  ASSIGN_OR_RETURN(bool row, q.step());
  // An unknown user is a successful empty result, not an error, so callers pick their own error
  // code.
  if (!row) return std::optional<UserRow>{};
  return std::optional<UserRow>(UserRow{q.text(0), q.text(1), q.text(2), q.text(3), q.optText(4)});
}

ordered_json userJson(const UserRow& u) {
  ordered_json j;
  j["id"] = u.id;
  j["aud"] = "authenticated";
  j["role"] = "authenticated";
  j["email"] = u.email;
  // Users have no separate confirmation step, so every confirmation and update time repeats
  // created_at.
  j["email_confirmed_at"] = u.createdAt;
  j["phone"] = "";
  j["confirmed_at"] = u.createdAt;
  j["last_sign_in_at"] = u.lastSignInAt ? json(*u.lastSignInAt) : json(nullptr);
  j["app_metadata"] = {{"provider", "email"}, {"providers", {"email"}}};
  j["user_metadata"] = {{"name", u.name}, {"full_name", u.name}};
  j["identities"] = json::array();
  j["created_at"] = u.createdAt;
  j["updated_at"] = u.createdAt;
  j["is_anonymous"] = false;
  return j;
}

// A new access token plus a new refresh token for `sessionId`. Caller holds the mutex.
Result<ordered_json> issueSession(ServerState& s, const UserRow& user, const std::string& sessionId) {
  const std::int64_t now = nowSeconds(s);
  // Only the keyed hash of the 32-character refresh token is stored. The plain token leaves the
  // server once, in this answer, and refreshGrant finds it again by hashing what the client sends.
  const std::string refresh = randomToken(24);
  ASSIGN_OR_RETURN(Stmt ins,
                   Stmt::prepare(s.folder.db(), "INSERT INTO refresh_tokens(token_hash, session_id) VALUES (?1, ?2)"));
  RETURN_IF_ERROR(ins.bind(1, keyedHash(s.folder.secrets().hash, refresh)).bind(2, sessionId).run());

  // The session_id claim is what verifyAccess later checks against auth_sessions, so revoking that
  // row invalidates this access token early.
  json claims = {{"aud", "authenticated"},
                 {"exp", now + kAccessTokenSeconds},
                 {"iat", now},
                 {"iss", s.origin() + "/auth/v1"},
                 {"sub", user.id},
                 {"email", user.email},
                 {"phone", ""},
                 {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                 {"user_metadata", {{"name", user.name}}},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", {{{"method", "password"}, {"timestamp", now}}}},
                 {"session_id", sessionId},
                 {"is_anonymous", false}};
  ordered_json body;
  body["access_token"] = signJwt(s.folder.secrets().jwt, claims);
  body["token_type"] = "bearer";
  body["expires_in"] = kAccessTokenSeconds;
  // The access token's exp and this expires_at share one `now`, so the client's expiry time
  // matches the token's.
  body["expires_at"] = now + kAccessTokenSeconds;
  body["refresh_token"] = refresh;
  body["user"] = userJson(user);
  return body;
}

// Compared with when the e-mail is unknown, so that a wrong e-mail costs as much as a wrong password.
const std::string& dummyHash() {
  // The static is built once, on first use, so only the first unknown-email sign-in pays for
  // creating it.
  static const std::string hash = hashPassword(randomToken(16)).value_or(std::string());
  return hash;
}

// Sends an authentication answer: the session or user on success, else the error shape above.
// Api errors carry the auth service's code and status; anything else is a 500.
void sendAuth(httplib::Response& res, const Result<ordered_json>& r, const char* oauthError = nullptr) {
  // Api errors pass their own status and code through; other error kinds are reported as 500
  // unexpected_failure.
  if (r) {
    res.status = 200;
    res.set_content(r->dump(), "application/json");
  } else if (r.error().kind() == ErrorKind::Api) {
    authError(res, r.error().status(), r.error().code(), r.error().message(), oauthError);
  } else {
    authError(res, 500, "unexpected_failure", r.error().message());
  }
}

// Status defaults to 400, the auth service's usual status for a rejected grant.
AppError authFailure(const char* code, std::string message, std::uint16_t status = 400) {
  return AppError::api(code, std::move(message), status);
}

// Every successful sign-in gets a fresh session id; refreshes keep reusing it.
Result<std::string> newAuthSession(ServerState& s, const std::string& userId) {
  const std::string id = uuidV4();
  ASSIGN_OR_RETURN(
      Stmt q, Stmt::prepare(s.folder.db(), "INSERT INTO auth_sessions(id, user_id, created_at) VALUES (?1, ?2, ?3)"));
  RETURN_IF_ERROR(q.bind(1, id).bind(2, userId).bind(3, formatZ(s.clock.now())).run());
  return id;
}

Result<ordered_json> passwordGrant(ServerState& s, const httplib::Request& req) {
  auto body = bodyObject(req);
  // A missing or non-string email or password is rejected before the database is touched.
  if (!body || !(*body)["email"].is_string() || !(*body)["password"].is_string()) {
    return fail(authFailure("validation_failed", "Email and password are required"));
  }
  const std::string email = (*body)["email"];
  const std::string password = (*body)["password"];

  // The lock is held only for this lookup and released before the slow password check.
  std::string hash;
  {
    std::lock_guard lock(s.mutex);
    ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(s.folder.db(), "SELECT password_hash FROM users WHERE email = ?1"));
    q.bind(1, email);
    ASSIGN_OR_RETURN(bool row, q.step());
    if (row) hash = q.text(0);
  }
  // Hashing is slow on purpose; it runs without the lock.
  const bool known = !hash.empty();
  // The order makes verifyPassword run even when `known` is false, so an unknown e-mail still
  // spends a full hash verification before failing.
  const bool matches = verifyPassword(known ? hash : dummyHash(), password) && known;
  if (!matches) return fail(authFailure("invalid_credentials", "Invalid login credentials"));

  // A second locked phase does the writes. The user may have been removed since the first lookup,
  // which is why findUser is checked again below.
  std::lock_guard lock(s.mutex);
  // The sign-in time, the new session and its first refresh token are committed together, only
  // after every step has succeeded.
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(s.folder.db()));
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(s.folder.db(), "UPDATE users SET last_sign_in_at = ?1 WHERE email = ?2"));
  RETURN_IF_ERROR(u.bind(1, formatZ(s.clock.now())).bind(2, email).run());
  ASSIGN_OR_RETURN(auto user, findUser(s.folder.db(), "email", email));
  // A user deleted between the two locked phases gets the same answer as a wrong password.
  if (!user) return fail(authFailure("invalid_credentials", "Invalid login credentials"));
  ASSIGN_OR_RETURN(std::string sessionId, newAuthSession(s, user->id));
  ASSIGN_OR_RETURN(ordered_json session, issueSession(s, *user, sessionId));
  RETURN_IF_ERROR(tx.commit());
  return session;
}

// A refresh keeps the session id, rotates the refresh token and issues a new access token.
Result<ordered_json> refreshGrant(ServerState& s, const httplib::Request& req) {
  auto body = bodyObject(req);
  if (!body || !(*body)["refresh_token"].is_string()) {
    return fail(authFailure("validation_failed", "refresh_token is required"));
  }
  // Hashing with the same key as issueSession lets the stored hash be found without storing the
  // token itself.
  const std::string tokenHash = keyedHash(s.folder.secrets().hash, (*body)["refresh_token"].get<std::string>());
  const auto notFound = [] {
    return fail(authFailure("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"));
  };

  std::lock_guard lock(s.mutex);
  Db& db = s.folder.db();
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  // The join makes tokens of a signed-out session unfindable even if they were never rotated.
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db,
                                         "SELECT r.session_id, r.revoked_at, a.user_id FROM refresh_tokens r "
                                         "JOIN auth_sessions a ON a.id = r.session_id "
                                         "WHERE r.token_hash = ?1 AND a.revoked = 0"));
  q.bind(1, tokenHash);
  ASSIGN_OR_RETURN(bool row, q.step());
  if (!row) return notFound();
  const std::string sessionId = q.text(0);
  const std::string userId = q.text(2);
  const std::int64_t now = nowSeconds(s);
  // With revoked_at = 1000, the token is still accepted at now = 1008 (8 ≤ 10) but refused at 1011
  // (11 > 10).
  if (!q.isNull(1) && now - q.int64(1) > kRefreshReuseSeconds) return notFound();

  // Only a token not yet revoked gets a time, so a reuse within the window keeps the first
  // revocation time and never extends the window.
  ASSIGN_OR_RETURN(Stmt revoke, Stmt::prepare(db,
                                              "UPDATE refresh_tokens SET revoked_at = ?1 "
                                              "WHERE token_hash = ?2 AND revoked_at IS NULL"));
  RETURN_IF_ERROR(revoke.bind(1, now).bind(2, tokenHash).run());
  ASSIGN_OR_RETURN(auto user, findUser(db, "id", userId));
  if (!user) return notFound();
  // Each accepted presentation, including a reuse in the window, adds another refresh token to the
  // same session.
  ASSIGN_OR_RETURN(ordered_json session, issueSession(s, *user, sessionId));
  RETURN_IF_ERROR(tx.commit());
  return session;
}

}  // namespace

// A missing Authorization header gives AUTH_REQUIRED; a header with a bad or expired token gives
// INVALID_TOKEN. Storage failures pass through unchanged.
Result<AuthUser> requireUser(ServerState& s, const httplib::Request& req) {
  if (!req.has_header("Authorization")) return fail(apiError("AUTH_REQUIRED", "Authentication required"));
  TokenProblem problem;
  auto user = verifyAccess(s, bearerToken(req), &problem);
  if (!user) {
    if (user.error().kind() == ErrorKind::Storage) return fail(user.error());
    return fail(apiError("INVALID_TOKEN", "Invalid or expired access token"));
  }
  return user;
}

void addAuthRoutes(httplib::Server& http, ServerState& s) {
  http.Post("/auth/v1/token", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!checkApiKey(req, res)) return;
    // grant_type comes from the query string, as the JavaScript client sends it, not from the JSON
    // body.
    const std::string grant = req.get_param_value("grant_type");
    if (grant == "password") {
      sendAuth(res, passwordGrant(s, req), "invalid_grant");
    } else if (grant == "refresh_token") {
      sendAuth(res, refreshGrant(s, req), "invalid_grant");
    } else {
      authError(res, 400, "validation_failed", "Unsupported grant_type", "unsupported_grant_type");
    }
  });

  http.Get("/auth/v1/user", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!checkApiKey(req, res)) return;
    sendAuth(res, [&]() -> Result<ordered_json> {
      std::lock_guard lock(s.mutex);
      TokenProblem problem;
      auto who = verifyAccess(s, bearerToken(req), &problem);
      if (!who) {
        if (who.error().kind() == ErrorKind::Storage) return fail(who.error());
        // Here a signed-out session gives 403 session_not_found, while any other token problem
        // gives 401 bad_jwt.
        if (problem == TokenProblem::SessionGone) {
          return fail(authFailure("session_not_found", "Session from session_id claim in JWT does not exist", 403));
        }
        return fail(authFailure("bad_jwt", "invalid JWT: unable to parse or verify signature", 401));
      }
      ASSIGN_OR_RETURN(auto user, findUser(s.folder.db(), "id", who->userId));
      // A token can outlive its user; it then gets 403 user_not_found instead of a body.
      if (!user) return fail(authFailure("user_not_found", "User from sub claim in JWT does not exist", 403));
      return userJson(*user);
    }());
  });

  // scope "local" (the default) ends this session, "global" every session of the user, "others"
  // every other one.
  http.Post("/auth/v1/logout", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!checkApiKey(req, res)) return;
    // A missing scope means "local".
    const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "local";
    auto r = [&]() -> Result<ordered_json> {
      // The scope is checked before the lock and the token, so an unknown scope gives 400 even
      // with a bad token.
      if (scope != "local" && scope != "global" && scope != "others") {
        return fail(authFailure("validation_failed", "Unsupported scope"));
      }
      std::lock_guard lock(s.mutex);
      TokenProblem problem;
      auto who = verifyAccess(s, bearerToken(req), &problem);
      if (!who) {
        if (who.error().kind() == ErrorKind::Storage) return fail(who.error());
        return fail(authFailure("bad_jwt", "invalid JWT: unable to parse or verify signature", 401));
      }
      // Sessions are marked revoked, not deleted, so verifyAccess and refreshGrant refuse them
      // from now on. With "others", only the caller's own session stays usable.
      const char* sql = scope == "local"    ? "UPDATE auth_sessions SET revoked = 1 WHERE user_id = ?1 AND id = ?2"
                        : scope == "global" ? "UPDATE auth_sessions SET revoked = 1 WHERE user_id = ?1"
                                            : "UPDATE auth_sessions SET revoked = 1 WHERE user_id = ?1 AND id != ?2";
      ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(s.folder.db(), sql));
      u.bind(1, who->userId);
      // The "global" statement has no ?2, so only the other two scopes bind the session id.
      if (scope != "global") u.bind(2, who->sessionId);
      RETURN_IF_ERROR(u.run());
      return ordered_json();
    }();
    // Success is a bare 204 with no body; errors use the usual auth error shape.
    if (r) {
      res.status = 204;
    } else {
      sendAuth(res, r);
    }
  });
}

}  // namespace vorn::devserver
