/*
 * Builds ingest requests, checks them before sending, and turns answers into data or errors on top
 * of the transport's send. ingest_request sets the URL and device headers and flags the request as
 * carrying credentials. setJsonBody adds a body, and call sends through send and hands the answer
 * to read_response. upload_file makes its own status check for pre-signed uploads. checkSendable
 * is the guard send runs first; the remaining helpers format statuses and reason phrases for error
 * texts.
 */
#include "core/ingest/ingest_client.h"

#include "core/ingest/http_transport.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace vorn {

namespace ingest_detail {

namespace {

// A CR or LF would end the header line early and start a new one, and a NUL could cut the value
// short.
bool headerValueSendable(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

Status checkSendable(const HttpRequest& request) {
  // Checked only for requests flagged as carrying credentials; an unflagged request may go to any
  // URL.
  if (request.carriesCredentials && !mayCarryCredentials(request.url)) {
    return fail(AppError::network(fmt::format(
        "Refusing to send credentials to {}: only HTTPS or a loopback address may carry them", request.url)));
  }
  for (const auto& [name, value] : request.headers) {
    // The value may be a secret, so only the header's name is named.
    if (!headerValueSendable(value)) {
      return fail(AppError::network(fmt::format("Invalid value for header \"{}\"", name)));
    }
  }
  return ok();
}

// Out-of-range statuses are pinned to the ends rather than wrapped: -1 gives 0 and 70000 gives
// 65535.
std::uint16_t statusNumber(long status) { return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)); }

const char* methodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
  }
  // Reached only for a value outside the three enumerators.
  return "GET";
}

AppError answerTooLarge(std::size_t maxAnswerBytes, long status) {
  return AppError::api("RESPONSE_TOO_LARGE", fmt::format("The server's answer is larger than {} bytes", maxAnswerBytes),
                       statusNumber(status));
}

}  // namespace ingest_detail

using ingest_detail::statusNumber;

std::string baseUrl(std::string_view apiUrl) {
  while (!apiUrl.empty() && apiUrl.back() == '/') apiUrl.remove_suffix(1);
  return std::string(apiUrl);
}

std::string_view reasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    // An empty result tells callers to print the number alone, as upload_file does.
    default: return "";
  }
}

Result<json> read_response(const HttpResponse& response) {
  // A body that is not JSON becomes null instead of failing, so an error status still yields an
  // error carrying the fallback texts.
  json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) body = nullptr;

  // Any status outside 200 to 299 is an error even if its body parsed; the envelope's "error"
  // member is used only when it is an object.
  if (response.status < 200 || response.status > 299) {
    const json* error = nullptr;
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_object()) error = &*it;
    }
    auto text = [&](const char* key, const char* fallback) {
      if (error) {
        auto it = error->find(key);
        if (it != error->end() && it->is_string()) return it->get<std::string>();
      }
      return std::string(fallback);
    };
    std::string code = text("code", "HTTP_ERROR");
    // Blocked is recognised by code alone, so it is reported the same way under any status.
    if (code == "DEVICE_BLOCKED") return fail(AppError::deviceBlocked());
    return fail(AppError::api(std::move(code), text("message", "Request failed"), statusNumber(response.status)));
  }

  if (body.is_object()) {
    auto it = body.find("data");
    if (it != body.end()) return *it;
  }
  // A 2xx answer without a "data" member, or with a body that is not JSON, gives null rather than
  // an error.
  return json(nullptr);
}

bool isAccessAnswer(const AppError& error) {
  if (error.kind() != ErrorKind::Api) return false;
  const std::uint16_t s = error.status();
  // Only Api errors count: for example, 301 and 403 are access answers, while 404 and 500 are not.
  return (s >= 300 && s <= 399) || s == 401 || s == 402 || s == 403 || s == 407;
}

HttpRequest IngestClient::ingest_request(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey,
                                         std::string_view path) {
  HttpRequest r;
  r.method = method;
  r.url = baseUrl(config.apiUrl) + "/ingest/v1" + std::string(path);
  r.headers.emplace_back("x-device-id", config.deviceId);
  r.headers.emplace_back("authorization", "Device " + std::string(deviceKey));
  // The flag makes checkSendable refuse this request unless the URL is HTTPS or loopback.
  r.carriesCredentials = true;
  return r;
}

Status IngestClient::setJsonBody(HttpRequest& request, const ordered_json& body) {
  // The body is set only when serialising succeeds; on failure the request is left with neither a
  // body nor a content type.
  ASSIGN_OR_RETURN(request.body, dumpCompact(body));
  request.headers.emplace_back("content-type", "application/json");
  return ok();
}

Result<json> IngestClient::call(const HttpRequest& request) const {
  ASSIGN_OR_RETURN(auto response, send(request));
  return read_response(response);
}

Result<json> IngestClient::ingest(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey,
                                  std::string_view path, const ordered_json* body) const {
  HttpRequest request = ingest_request(method, config, deviceKey, path);
  // A null body sends the request with no body and no content type.
  if (body) RETURN_IF_ERROR(setJsonBody(request, *body));
  return call(request);
}

Status IngestClient::upload_file(std::string_view url, std::string_view contentType,
                                 std::span<const std::uint8_t> bytes) const {
  HttpRequest request;
  request.method = HttpMethod::Put;
  request.url = std::string(url);
  request.headers.emplace_back("content-type", std::string(contentType));
  request.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The upload answer is discarded as it arrives, so it is not held to the answer size limit.
  request.keepAnswer = false;
  ASSIGN_OR_RETURN(auto response, send(request));
  if (response.status < 200 || response.status > 299) {
    const auto phrase = reasonPhrase(response.status);
    // A 403 reads "403 Forbidden"; a status without a phrase, such as 599, reads "599".
    const std::string status =
        phrase.empty() ? std::to_string(response.status) : fmt::format("{} {}", response.status, phrase);
    return fail(AppError::network(fmt::format("Upload failed with status {}", status)));
  }
  return ok();
}

}  // namespace vorn
