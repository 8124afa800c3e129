#pragma once

// The one HTTP transport of the Windows build, on WinHTTP: what libcurl does for the Linux
// build, behind the same clients (the ingest client and the update downloads).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/loopback_host.h"
#include "core/base/result.h"

namespace vorn::win {

struct HttpExchange {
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

// Only http and https. A transport failure is a Network error with the same descriptions as
// the Linux client ("Timeout was reached", "Couldn't connect to server", ...) and WinHTTP's own
// text as its cause; an error returned by a callback ends the exchange and is returned as is.
// Answers the final status.
Result<long> httpExchange(const HttpExchange& exchange);

// The description a WinHTTP or Winsock error code maps to. Wine reports a receive time-out as
// the Winsock code, Windows as the WinHTTP one: both read "Timeout was reached".
std::string_view transportDescription(unsigned long code);

// Scheme (lower case) and host of an absolute http or https URL.
struct UrlHost {
  std::string scheme;
  std::string host;
};
Result<UrlHost> crackUrl(std::string_view url);

using ::vorn::isLoopbackHost;

}  // namespace vorn::win
