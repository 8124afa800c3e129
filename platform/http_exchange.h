#pragma once

// The one HTTP transport under the core's clients (the ingest client and the update downloads):
// WinHTTP on Windows (platform/windows/winhttp_transport.cpp), libsoup on Linux
// (platform/linux/soup_transport.cpp), the library the desktop's web view runs on already.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/loopback_host.h"
#include "core/base/result.h"

namespace vorn::net {

// Connections kept open between the exchanges that name it, and closed when it goes. Any
// thread may use it; make and destroy it on one thread.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

struct HttpExchange {
  // Where the connection is taken from and left for the next exchange; none: a connection of
  // this exchange's own, closed at its end.
  const ConnectionPool* connections = nullptr;
  std::string_view method = "GET";
  std::string_view url;
  std::string_view userAgent;
  std::span<const std::pair<std::string, std::string>> headers;
  std::string_view body;
  // From the start of connecting until the whole answer body has been read.
  std::chrono::milliseconds timeout{30'000};
  // Redirects are followed (at most 5, never from https down to http) only when asked.
  bool followRedirects = false;
  // Called once the status line and headers are in, with the announced body length.
  std::function<Status(long status, std::optional<std::uint64_t> length)> onStatus;
  // Called with each piece of the body as it arrives.
  std::function<Status(std::string_view piece)> onBody;
};

// Only http and https, with the standard certificate checks. A transport failure is a Network
// error with one description whatever the platform ("Timeout was reached", "Couldn't connect to
// server", ...) and the platform's own text as its cause; an error returned by a callback ends
// the exchange and is returned as is. Answers the final status. Safe to call from several
// threads at once.
Result<long> httpExchange(const HttpExchange& exchange);

// Scheme (lower case) and host (lower case; an IPv6 literal keeps its brackets) of an absolute
// http or https URL. Failure: a Network error.
struct UrlHost {
  std::string scheme;
  std::string host;
};
Result<UrlHost> crackUrl(std::string_view url);

using ::vorn::isLoopbackHost;

}  // namespace vorn::net
