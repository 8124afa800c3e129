#pragma once

// An HTTP server on 127.0.0.1 (a free port) whose answers the test scripts per route, and
// which records every request it receives.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

struct Recorded {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  ScriptedServer() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      Recorded rec{req.method, req.path, req.body, req.headers};
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(rec);
        auto it = routes_.find(req.method + " " + req.path);
        if (it != routes_.end()) handler = it->second;
      }
      Reply reply = handler ? handler(rec) : Reply{404, "", "text/plain", {}};
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
    };
    server_.Get(".*", dispatch);
    server_.Post(".*", dispatch);
    server_.Put(".*", dispatch);
    // Without it the answer's header and body wait on delayed ACKs (tens of ms per request).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the thread listening for ever.
    while (!server_.is_running()) std::this_thread::yield();
  }

  ~ScriptedServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path] = std::move(handler);
  }
  // A fixed answer.
  void on(const std::string& method, const std::string& path, Reply reply) {
    on(method, path, [reply](const Recorded&) { return reply; });
  }

  std::vector<Recorded> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Recorded> requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Recorded> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  void clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
};

// The envelope of a successful answer.
inline Reply dataReply(const nlohmann::json& data, int status = 200) {
  return Reply{status, nlohmann::json{{"data", data}}.dump(), "application/json", {}};
}

inline Reply errorReply(int status, const std::string& code, const std::string& message) {
  return Reply{
      status, nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json", {}};
}

}  // namespace vorn::testing
