/*
 * Lowercases the host, accepts "localhost", strips one pair of brackets, then uses inet_pton to
 * check for an IPv4 address whose first octet is 127 or for the IPv6 loopback.
 */
#include "core/base/loopback_host.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cctype>
#include <string>

namespace vorn {

bool isLoopbackHost(std::string_view hostText) {
  std::string host(hostText);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  // s_addr is in network byte order; ntohl moves the first octet into the top byte.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace vorn
