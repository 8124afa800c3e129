#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "devserver/data_folder.h"

namespace vorn::devserver {

// What every route shares. The one database connection is used only under `mutex`; handlers
// take it for their database work and never while sleeping or hashing a password.
struct ServerState {
  explicit ServerState(DataFolder f) : folder(std::move(f)) {}

  DataFolder folder;
  std::mutex mutex;
  const Clock& clock = SystemClock::instance();
  int port = 0;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// The local backend: authentication, REST, device registration, ingest and storage over plain
// HTTP on 127.0.0.1 only.
class DevServer {
 public:
  explicit DevServer(DataFolder folder);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port) and answers the bound port.
  Result<int> bind(int port);
  // Serves until stop(); call after bind().
  void run();
  void stop();

 private:
  ServerState state_;
  httplib::Server http_;
};

// ---- helpers shared by the route files ----

// An error answer: the code's HTTP status (see statusOf) with {"code", "message"}.
AppError apiError(const std::string& code, std::string message);
int statusOf(const std::string& code);

// Success body {"success": true, "data": data}.
void sendData(httplib::Response& res, const ordered_json& data, int status = 200);
// Error body {"success": false, "error": {"code", "message"}}; errors that are not Api errors
// become 500 "INTERNAL_ERROR".
void sendError(httplib::Response& res, const AppError& error);
// Runs `f` (returning Result<ordered_json>) and sends its data or its error.
template <typename F>
void answer(httplib::Response& res, F&& f) {
  auto r = f();
  if (r) {
    sendData(res, *r);
  } else {
    sendError(res, r.error());
  }
}

// The request body as a JSON object, or a 422 "VALIDATION_ERROR".
Result<json> bodyObject(const httplib::Request& req);
// A member reader's failure turned into a 422 "VALIDATION_ERROR".
AppError validation(const AppError& readerError);

// The signed-in user behind "authorization: Bearer <access token>".
struct AuthUser {
  std::string userId;
  std::string sessionId;
};
// Missing header: 401 "AUTH_REQUIRED"; a token that is not valid, expired or whose session was
// signed out: 401 "INVALID_TOKEN". Caller holds the mutex.
Result<AuthUser> requireUser(ServerState& s, const httplib::Request& req);

// Route groups.
void addAuthRoutes(httplib::Server& http, ServerState& s);
void addRestRoutes(httplib::Server& http, ServerState& s);
void addIngestRoutes(httplib::Server& http, ServerState& s);

// The pre-signed upload URL of one screenshot file (`kind` "image" or "thumb").
std::string uploadUrl(const ServerState& s, const std::string& screenshotId, const std::string& kind,
                      std::int64_t expires);
// The signature a URL must carry: HMAC-SHA-256 over method, id, kind and expiry.
std::string uploadSignature(const Key& key, const std::string& screenshotId, const std::string& kind,
                            std::int64_t expires);

}  // namespace vorn::devserver
