#include "platform/windows/winhttp_transport.h"

#include <winsock2.h>

#include <windows.h>

#include <winhttp.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::win {

namespace {

struct InternetCloser {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// One session for the process: WinHTTP pools connections per session and its handles may be
// used from any thread.
HINTERNET session() {
  static Internet s(WinHttpOpen(L"VornDesktop/0.1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  return s.get();
}

std::string lowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

DWORD remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 1 : static_cast<DWORD>(left.count());
}

// WinHTTP has no limit on a whole exchange, so every step gets what is left of it.
void limitNextStep(HINTERNET request, std::chrono::steady_clock::time_point deadline) {
  const DWORD ms = remainingMs(deadline);
  WinHttpSetTimeouts(request, static_cast<int>(ms), static_cast<int>(ms), static_cast<int>(ms), static_cast<int>(ms));
  DWORD value = ms;
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
}

}  // namespace

std::string_view transportDescription(unsigned long code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return "Timeout was reached";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Couldn't resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED: return "Couldn't connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET: return "Failure when receiving data from the peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return "Weird server reply";
    case ERROR_WINHTTP_INVALID_URL: return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "Number of redirects hit maximum amount";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "SSL peer certificate or SSH remote key was not OK";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "SSL connect error";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Out of memory";
    default: return "Couldn't complete the request";
  }
}

}  // namespace vorn::win

namespace vorn::net {

// The WinHTTP helpers above.
using namespace win;

namespace {

AppError failure(unsigned long code) { return AppError::transport(transportDescription(code), {errorText(code)}); }

}  // namespace

// WinHTTP keeps the connections in its one session.
struct ConnectionPool::Impl {};
ConnectionPool::ConnectionPool() = default;
ConnectionPool::~ConnectionPool() = default;

Result<UrlHost> crackUrl(std::string_view url) {
  const std::wstring wide = toWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return fail(AppError::transport("URL using bad/illegal format or missing URL"));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(AppError::transport("Unsupported protocol"));
  }
  if (parts.dwHostNameLength == 0) return fail(AppError::transport("URL using bad/illegal format or missing URL"));
  UrlHost out;
  out.scheme = parts.nScheme == INTERNET_SCHEME_HTTPS ? "https" : "http";
  out.host = lowerAscii(toUtf8(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
  // Wine's reader cuts an IPv6 literal at its first colon and hands back "[" as the host; say
  // so plainly rather than try to connect to it.
  if (out.host.front() == '[' && out.host.back() != ']') {
    return fail(AppError::transport("URL using bad/illegal format or missing URL"));
  }
  return out;
}

Result<long> httpExchange(const HttpExchange& x) {
  const auto deadline = std::chrono::steady_clock::now() + x.timeout;
  ASSIGN_OR_RETURN(UrlHost target, crackUrl(x.url));
  (void)target;

  const std::wstring wideUrl = toWide(x.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
    return fail(failure(GetLastError()));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;

  if (session() == nullptr) return fail(failure(GetLastError()));
  Internet connection(WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(failure(GetLastError()));
  const std::wstring method = toWide(x.method);
  Internet request(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(failure(GetLastError()));
  HINTERNET h = request.get();

  if (x.followRedirects) {
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD most = 5;
    WinHttpSetOption(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  } else {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  }

  std::wstring headerBlock = L"User-Agent: " + toWide(x.userAgent) + L"\r\n";
  for (const auto& [name, value] : x.headers) headerBlock += toWide(name) + L": " + toWide(value) + L"\r\n";
  if (!WinHttpAddRequestHeaders(h, headerBlock.c_str(), static_cast<DWORD>(headerBlock.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail(failure(GetLastError()));
  }

  limitNextStep(h, deadline);
  void* body = x.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(x.body.data());
  const auto bodySize = static_cast<DWORD>(x.body.size());
  if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodySize, bodySize, 0)) {
    return fail(failure(GetLastError()));
  }
  limitNextStep(h, deadline);
  if (!WinHttpReceiveResponse(h, nullptr)) return fail(failure(GetLastError()));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(failure(GetLastError()));
  }
  std::optional<std::uint64_t> length;
  wchar_t lengthText[32] = {};
  DWORD lengthSize = sizeof lengthText;
  if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, lengthText, &lengthSize,
                          WINHTTP_NO_HEADER_INDEX)) {
    length = std::wcstoull(lengthText, nullptr, 10);
  }
  if (x.onStatus) RETURN_IF_ERROR(x.onStatus(static_cast<long>(status), length));

  std::vector<char> buffer(64 * 1024);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return fail(failure(ERROR_WINHTTP_TIMEOUT));
    limitNextStep(h, deadline);
    DWORD got = 0;
    if (!WinHttpReadData(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
      return fail(failure(GetLastError()));
    }
    if (got == 0) break;
    if (x.onBody) RETURN_IF_ERROR(x.onBody(std::string_view(buffer.data(), got)));
  }
  return static_cast<long>(status);
}

}  // namespace vorn::net
