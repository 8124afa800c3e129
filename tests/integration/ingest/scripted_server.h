#pragma once

// An HTTP server on 127.0.0.1 (a free port) whose answers the test scripts per route, and
// which records every request it receives.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  // Instead of `body`: this many bytes made up as they are sent, so that the server itself
  // holds none of them; announced with a length, or chunked without one.
  std::size_t streamedBytes = 0;
  bool announceLength = true;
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
      if (reply.streamedBytes > 0) {
        stream(res, reply);
      } else if (!reply.body.empty()) {
        res.set_content(reply.body, reply.contentType);
      }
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
  static void stream(httplib::Response& res, const Reply& reply) {
    static const std::string chunk(64 * 1024, ' ');
    const std::size_t total = reply.streamedBytes;
    if (reply.announceLength) {
      res.set_content_provider(total, reply.contentType, [](std::size_t, std::size_t length, httplib::DataSink& sink) {
        return sink.write(chunk.data(), std::min(length, chunk.size()));
      });
    } else {
      res.set_chunked_content_provider(reply.contentType, [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), std::min(total - offset, chunk.size()));
      });
    }
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
};

// A loopback port that was free a moment ago and has nothing listening.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The envelope of a successful answer.
inline Reply dataReply(const nlohmann::json& data, int status = 200) {
  return Reply{status, nlohmann::json{{"data", data}}.dump(), "application/json", {}};
}

inline Reply errorReply(int status, const std::string& code, const std::string& message) {
  return Reply{
      status, nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json", {}};
}

}  // namespace vorn::testing
