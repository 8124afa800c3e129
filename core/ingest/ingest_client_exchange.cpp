#include <fmt/format.h>

#include "core/ingest/http_transport.h"
#include "core/ingest/ingest_client.h"
#include "platform/http_exchange.h"

namespace vorn {

bool mayCarryCredentials(std::string_view url) {
  auto parts = net::crackUrl(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && net::isLoopbackHost(parts->host);
}

IngestClient::IngestClient(ClientSettings settings) : settings_(std::move(settings)) {}

IngestClient::~IngestClient() = default;

Result<HttpResponse> IngestClient::send(const HttpRequest& request) const {
  RETURN_IF_ERROR(ingest_detail::checkSendable(request));
  HttpResponse response;
  net::HttpExchange x;
  x.connections = &connections_;
  x.method = ingest_detail::methodName(request.method);
  x.url = request.url;
  x.userAgent = settings_.userAgent;
  x.headers = request.headers;
  x.body = request.body;
  x.timeout = settings_.timeout;
  // A redirect could carry the device headers to another host: answers are taken as given.
  x.followRedirects = false;
  x.onStatus = [&](long status, std::optional<std::uint64_t> length) -> Status {
    response.status = status;
    // Refuses an announced length at once; onBody stops a body that arrives without one.
    if (request.keepAnswer && length && *length > settings_.maxAnswerBytes) {
      return fail(ingest_detail::answerTooLarge(settings_.maxAnswerBytes, status));
    }
    return ok();
  };
  x.onBody = [&](std::string_view piece) -> Status {
    if (!request.keepAnswer) return ok();
    if (piece.size() > settings_.maxAnswerBytes - response.body.size()) {
      return fail(ingest_detail::answerTooLarge(settings_.maxAnswerBytes, response.status));
    }
    response.body.append(piece);
    return ok();
  };
  auto status = net::httpExchange(x);
  if (!status) return fail(status.error());
  return response;
}

}  // namespace vorn
