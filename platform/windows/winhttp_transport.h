#pragma once

// The Windows transport of the HTTP clients, on WinHTTP: net::httpExchange and net::crackUrl
// (platform/http_exchange.h), and the WinHTTP error texts they report.

#include <string_view>

#include "platform/http_exchange.h"

namespace vorn::win {

using net::crackUrl;
using net::HttpExchange;
using net::httpExchange;
using net::isLoopbackHost;
using net::UrlHost;

// The description a WinHTTP or Winsock error code maps to. Wine reports a receive time-out as
// the Winsock code, Windows as the WinHTTP one: both read "Timeout was reached".
std::string_view transportDescription(unsigned long code);

}  // namespace vorn::win
