/*
 * Holds the HTTP plumbing shared by the route files, and DevServer, which ties them together.
 * Handlers report failures as AppError values: apiError picks the HTTP status from the error code,
 * and sendData and sendError wrap results in a success/data or success/error JSON envelope. The
 * DevServer constructor installs a pre-routing step that answers OPTIONS and applies one use of an
 * injected fault from the faults table, then the routes and a downloads mount. It also adds a
 * post-routing step that adds CORS headers, and handlers that give httplib's own errors and
 * exceptions the same envelope. Callers bind a port, then call run, which blocks until stop.
 */
#include "devserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

namespace vorn::devserver {

// A linear search of a short table. Any code not listed maps to 500; for example, RATE_LIMITED
// gives 429 and an unknown code gives 500.
int statusOf(const std::string& code) {
  static const std::pair<const char*, int> table[] = {
      {"AUTH_REQUIRED", 401},         {"INVALID_TOKEN", 401},  {"FORBIDDEN", 403},
      {"PERMISSION_DENIED", 403},     {"SCOPE_DENIED", 403},   {"RESOURCE_NOT_FOUND", 404},
      {"VALIDATION_ERROR", 422},      {"TIMER_CONFLICT", 409}, {"DEVICE_BLOCKED", 403},
      {"SYNC_DUPLICATE", 409},        {"RATE_LIMITED", 429},   {"CONFLICT", 409},
      {"SUBSCRIPTION_REQUIRED", 402},
  };
  for (const auto& [c, status] : table) {
    if (code == c) return status;
  }
  return 500;
}

AppError apiError(const std::string& code, std::string message) {
  return AppError::api(code, std::move(message), static_cast<std::uint16_t>(statusOf(code)));
}

// Turns a body reader's message into a 422 VALIDATION_ERROR with the same text.
AppError validation(const AppError& readerError) { return apiError("VALIDATION_ERROR", readerError.message()); }

void sendData(httplib::Response& res, const ordered_json& data, int status) {
  ordered_json body;
  body["success"] = true;
  body["data"] = data;
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// API errors keep their own status and code. Every other kind becomes 500 INTERNAL_ERROR with its
// message.
void sendError(httplib::Response& res, const AppError& error) {
  ordered_json body;
  body["success"] = false;
  if (error.kind() == ErrorKind::Api) {
    res.status = error.status();
    body["error"] = {{"code", error.code()}, {"message", error.message()}};
  } else {
    res.status = 500;
    body["error"] = {{"code", "INTERNAL_ERROR"}, {"message", error.message()}};
  }
  res.set_content(body.dump(), "application/json");
}

// A body that does not parse, and JSON that is not an object such as an array, both fail with 422.
// Callers can then read members from an object.
Result<json> bodyObject(const httplib::Request& req) {
  auto parsed = parseJson(req.body);
  if (!parsed) return fail(apiError("VALIDATION_ERROR", "Request body is not JSON: " + parsed.error().message()));
  if (!parsed->is_object()) return fail(apiError("VALIDATION_ERROR", "Request body must be a JSON object"));
  return std::move(*parsed);
}

// The signed text is PUT, the screenshot id, the kind and the expiry, joined by newlines. Whatever
// checks an upload must rebuild exactly this string with the same upload secret, or no URL
// verifies.
std::string uploadSignature(const Key& key, const std::string& screenshotId, const std::string& kind,
                            std::int64_t expires) {
  return hmacHex(key, fmt::format("PUT\n{}\n{}\n{}", screenshotId, kind, expires));
}

std::string uploadUrl(const ServerState& s, const std::string& screenshotId, const std::string& kind,
                      std::int64_t expires) {
  return fmt::format("{}/storage/v1/upload/{}/{}?expires={}&sig={}", s.origin(), screenshotId, kind, expires,
                     uploadSignature(s.folder.secrets().upload, screenshotId, kind, expires));
}

namespace {

struct Fault {
  std::string kind;  // "status", "delay" or "drop"
  int status = 0;
  std::optional<std::string> code;
  std::int64_t delayMs = 0;
};

// Takes one use of the oldest pending fault whose path prefix matches.
Result<std::optional<Fault>> takeFault(Db& db, const std::string& path) {
  ASSIGN_OR_RETURN(Tx tx, Tx::beginImmediate(db));
  // A fault matches when its path_prefix equals the start of the request path; for example,
  // /api/v1/companies matches /api/v1/companies/x/projects. ORDER BY id makes the earliest stored
  // match win.
  ASSIGN_OR_RETURN(Stmt q, Stmt::prepare(db,
                                         "SELECT id, kind, status, code, delay_ms FROM faults WHERE remaining > 0 "
                                         "AND substr(?1, 1, length(path_prefix)) = path_prefix ORDER BY id LIMIT 1"));
  q.bind(1, path);
  ASSIGN_OR_RETURN(bool row, q.step());
  if (!row) return std::optional<Fault>{};
  // The fault's values are copied from the row before the update, so they are returned as they
  // were for this use.
  Fault f{q.text(1), static_cast<int>(q.int64(2)), q.optText(3), q.int64(4)};
  ASSIGN_OR_RETURN(Stmt u, Stmt::prepare(db, "UPDATE faults SET remaining = remaining - 1 WHERE id = ?1"));
  RETURN_IF_ERROR(u.bind(1, q.int64(0)).run());
  // A fault with remaining 1 drops to 0 on this use and is deleted here. So only faults with uses
  // left stay in the table.
  RETURN_IF_ERROR(db.exec("DELETE FROM faults WHERE remaining <= 0"));
  RETURN_IF_ERROR(tx.commit());
  return std::optional<Fault>(std::move(f));
}

// Closes the connection a request arrived on without answering. httplib hands handlers no
// socket, so the socket is found by its two ports among the process's descriptors.
void dropConnection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // shutdown ends the connection in both directions without closing the descriptor, which
    // httplib still holds.
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

void addCors(const httplib::Request& req, httplib::Response& res) {
  const std::string origin = req.get_header_value("Origin");
  // The caller's Origin is echoed back, or * when there is none. Vary: Origin tells caches that
  // this header differs by origin.
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
  res.set_header("Access-Control-Allow-Headers",
                 "authorization, apikey, content-type, x-client-info, x-supabase-api-version, x-device-id");
  res.set_header("Access-Control-Expose-Headers", "x-supabase-api-version");
  res.set_header("Access-Control-Max-Age", "600");
}

}  // namespace

DevServer::DevServer(DataFolder folder) : state_(std::move(folder)) {
  ServerState& s = state_;
  // Request bodies up to 64 << 20 bytes (64 MiB) are accepted.
  http_.set_payload_max_length(64u << 20);

  http_.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    // Preflight requests are answered before the fault lookup, so they never use up an injected
    // fault.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    Result<std::optional<Fault>> fault = std::optional<Fault>{};
    {
      // The mutex covers only the fault lookup, so a delay below does not hold up other requests.
      std::lock_guard lock(s.mutex);
      fault = takeFault(s.folder.db(), req.path);
    }
    if (!fault) {
      sendError(res, fault.error());
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!*fault) return httplib::Server::HandlerResponse::Unhandled;
    const Fault& f = **fault;
    if (f.kind == "delay") {
      // After the delay, the request goes on to its route as usual.
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (f.kind == "drop") {
      dropConnection(req);
      // Nothing is sent; the client sees its connection close.
      return httplib::Server::HandlerResponse::Handled;
    }
    if (f.code) {
      ordered_json body;
      body["success"] = false;
      body["error"] = {{"code", *f.code}, {"message", "Injected fault"}};
      res.set_content(body.dump(), "application/json");
    } else {
      res.set_content("Injected fault", "text/plain");
    }
    res.status = f.status;
    // The request's body was never read here: close the connection so its unread bytes are
    // not taken for the next request on it.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  http_.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) { addCors(req, res); });

  // Answers that httplib makes itself (no route, bad request) still carry an error object.
  http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A response whose body is already set keeps that body.
    if (!res.body.empty()) return;
    const int status = res.status;
    sendError(res, status == 404 ? AppError::api("RESOURCE_NOT_FOUND", "Not found", 404)
                                 : AppError::api("HTTP_ERROR", fmt::format("Request failed ({})", status),
                                                 static_cast<std::uint16_t>(status)));
  });

  http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unexpected failure";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    sendError(res, AppError::other(what));
  });

  // Files in the data folder's downloads directory are served under this path.
  http_.set_mount_point("/storage/v1/object/public/downloads", s.folder.downloadsDir().string());

  addAuthRoutes(http_, s);
  addRestRoutes(http_, s);
  addIngestRoutes(http_, s);
}

DevServer::~DevServer() { stop(); }

Result<int> DevServer::bind(int port) {
  // httplib's default sets SO_REUSEPORT, which lets a second server bind a port that is taken
  // and share its connections. Only SO_REUSEADDR (a quick restart over TIME_WAIT) is wanted,
  // so a taken port fails the start.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers are small and written in pieces (headers, then body); without this, each one waits
  // for the client's delayed acknowledgement, some 40 ms a request.
  http_.set_tcp_nodelay(true);
  // For port 0, bind_to_any_port returns the port the system chose; a result of 0 or below means
  // binding failed.
  int bound = port;
  if (port == 0) {
    bound = http_.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail(AppError::other("cannot bind 127.0.0.1 to a free port"));
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    return fail(AppError::other(fmt::format("cannot bind 127.0.0.1:{} (in use?)", port)));
  }
  // The bound port is kept in the shared state, so it is known even when 0 let the system pick it.
  state_.port = bound;
  return bound;
}

void DevServer::run() { http_.listen_after_bind(); }

void DevServer::stop() {
  // The destructor calls this as well. The check skips stopping a server that is not running.
  if (http_.is_running()) http_.stop();
}

}  // namespace vorn::devserver
