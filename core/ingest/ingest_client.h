#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/tracker/records.h"
#include "platform/http_exchange.h"

namespace vorn {

enum class HttpMethod { Get, Post, Put };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set when a header or the body holds the device key or an access token: such a request
  // is refused before sending unless it goes over HTTPS or to a loopback host.
  bool carriesCredentials = false;
  // False where the answer's body means nothing to the caller (uploads): it is read and
  // dropped instead of kept.
  bool keepAnswer = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct ClientSettings {
  std::string userAgent = "VornDesktop/0.1.0";
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds timeout{30'000};
  // The largest answer body kept; a larger one fails the request instead of filling memory.
  std::size_t maxAnswerBytes = 4 * 1024 * 1024;
};

// `apiUrl` with every trailing "/" removed.
std::string baseUrl(std::string_view apiUrl);

// "Forbidden" for 403; empty for a status without a standard phrase.
std::string_view reasonPhrase(long status);

// Whether the URL may carry a credential: HTTPS, or plain HTTP to a loopback host.
bool mayCarryCredentials(std::string_view url);

// Turns an ingest or registration response into the envelope's "data" or an error:
// DeviceBlocked for an error answer naming "DEVICE_BLOCKED" whatever the status, otherwise
// Api with the server's code and message ("HTTP_ERROR" / "Request failed" when absent).
Result<json> read_response(const HttpResponse& response);

// The one HTTP client of the core, on the platform's transport (libsoup, WinHTTP): fixed
// User-Agent, a total time limit per request, http and https only, standard certificate checks,
// and no redirect following.
//
// Threading: safe to use from several threads at once. Connections are kept for the client's
// next requests and closed with it; no request state outlives its call.
class IngestClient {
 public:
  explicit IngestClient(ClientSettings settings = {});
  ~IngestClient();
  IngestClient(const IngestClient&) = delete;
  IngestClient& operator=(const IngestClient&) = delete;

  const ClientSettings& settings() const { return settings_; }

  // URL and device headers of an ingest request; `path` is relative to "/ingest/v1".
  static HttpRequest ingest_request(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey,
                                    std::string_view path);
  // Adds the compact JSON body and its content type.
  static Status setJsonBody(HttpRequest& request, const ordered_json& body);

  // Sends the request and reads the whole answer. Transport failures are Network errors
  // (the failure's description and its causes); a kept answer larger than maxAnswerBytes is
  // an Api error "RESPONSE_TOO_LARGE" with the answer's status.
  Result<HttpResponse> send(const HttpRequest& request) const;

  // send, then read_response.
  Result<json> call(const HttpRequest& request) const;

  // An ingest request with an optional JSON body, sent and read.
  Result<json> ingest(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey, std::string_view path,
                      const ordered_json* body = nullptr) const;

  // PUT of the bytes to a pre-signed URL. A status outside 200 to 299 is a Network error
  // "Upload failed with status {} {}"; the answer's body is dropped as it arrives.
  Status upload_file(std::string_view url, std::string_view contentType, std::span<const std::uint8_t> bytes) const;

 private:
  ClientSettings settings_;
  net::ConnectionPool connections_;
};

// An answer about the device's access or the route rather than what was sent: a redirect, or
// 401, 402, 403 or 407. Nothing is wrong with the request itself, and delivery is not working.
bool isAccessAnswer(const AppError& error);

// Decodes the answer's data as a record; failures are Other errors with the reader's text.
template <typename T>
Result<T> decodeAs(const json& data) {
  try {
    return T::fromJson(data);
  } catch (const json::exception& e) {
    return fail(AppError::fromJson(e));
  }
}

}  // namespace vorn
