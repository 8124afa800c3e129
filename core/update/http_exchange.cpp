#include <fmt/format.h>

#include "core/update/http.h"
#include "platform/http_exchange.h"

namespace vorn::update {

namespace {

constexpr const char* kUserAgent = "VornDesktop/0.1.0";

AppError tooLarge(std::uint64_t maxBytes) {
  return AppError::other(fmt::format("The download is larger than {} bytes", maxBytes));
}

// The update code reports every failure as Other; the transport's texts carry over.
AppError asOther(const AppError& e) { return e.kind() == ErrorKind::Network ? AppError::other(e.message()) : e; }

}  // namespace

Result<UrlParts> parseUrl(const std::string& url) {
  auto parts = net::crackUrl(url);
  if (!parts) return fail(asOther(parts.error()));
  return UrlParts{parts->scheme, parts->host};
}

Result<long> httpStream(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout,
                        std::uint64_t maxBytes, const BodySink& sink) {
  const std::pair<std::string, std::string> headers[] = {{"Accept", std::string(accept)}};
  bool success = false;
  std::uint64_t received = 0;
  net::HttpExchange x;
  x.url = url;
  x.userAgent = kUserAgent;
  x.headers = headers;
  x.timeout = timeout;
  x.followRedirects = true;
  x.onStatus = [&](long status, std::optional<std::uint64_t> length) -> Status {
    success = status >= 200 && status <= 299;
    if (length && *length > maxBytes) return fail(tooLarge(maxBytes));
    return ok();
  };
  x.onBody = [&](std::string_view piece) -> Status {
    received += piece.size();
    if (received > maxBytes) return fail(tooLarge(maxBytes));
    if (!success) return ok();
    return sink(piece);
  };
  auto status = net::httpExchange(x);
  if (!status) return fail(asOther(status.error()));
  return *status;
}

}  // namespace vorn::update
