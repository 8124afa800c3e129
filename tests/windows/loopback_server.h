/*
 * The constructor binds a listening socket to a loopback port the system picks, reads the port
 * back and starts a thread that accepts connections one at a time. For each one, serve reads the
 * header block and a Content-Length body, records the request, asks the handler for an Answer and
 * writes it. An Answer marked never holds the connection open until destruction. seen_ and
 * stopping_ are shared with the test thread under mutex_.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (port 0) for the Windows transport's tests, written on
// Winsock so that it runs inside the test program under Wine. One connection at a time; each
// request is answered by the handler and the connection closed.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::string headers;  // the raw header block, lower-cased
  std::string body;
};

struct Answer {
  Answer(int status = 200, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Keeps the connection open without answering until the server stops.
  bool never = false;
};

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  // Binding port 0 lets the system choose the port; the thread starts last, after listener_ and
  // port_ are set.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 8);
    int size = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  // Setting stopping_ first releases any serve waiting on a never answer, and closing the listener
  // makes accept fail so run returns; only then can the thread be joined and Winsock cleaned up.
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Returns a copy under the lock, since the server thread may still be appending.
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Lower-cases ASCII only; header values are lowered too, so tests that compare values must use
  // lower case.
  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  }

  void serve(SOCKET client) {
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      headerEnd = data.find("\r\n\r\n");
    }
    SeenRequest request;
    const std::string head = data.substr(0, headerEnd);
    // For a request line such as GET /x HTTP/1.1, firstSpace is 3 and the next space is at 6, so
    // the target is the 2 characters starting at 4.
    const auto firstSpace = head.find(' ');
    request.method = head.substr(0, firstSpace);
    request.target = head.substr(firstSpace + 1, head.find(' ', firstSpace + 1) - firstSpace - 1);
    request.headers = lower(head.substr(head.find("\r\n") + 2));
    std::size_t length = 0;
    if (const auto at = request.headers.find("content-length:"); at != std::string::npos) {
      // 15 is the length of content-length:, and stoul skips the space before the digits.
      length = std::stoul(request.headers.substr(at + 15));
    }
    // Bytes read past the blank line already belong to the body.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
      const int n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the handler runs, so a request left unanswered still shows in seen().
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    const Answer answer = handler_(request);
    if (answer.never) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Whatever\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    send(client, out.data(), static_cast<int>(out.size()), 0);
  }

  void run() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      // accept fails once the destructor closes the listener, which ends the thread.
      if (client == INVALID_SOCKET) return;
      serve(client);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
};

}  // namespace vorn::testing
