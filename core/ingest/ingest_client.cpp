#include "core/ingest/ingest_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace vorn {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlText = std::unique_ptr<char, CurlCharDeleter>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  bool keep;
  std::size_t limit;
  bool tooLarge = false;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (!sink->keep) return n;
  if (n > sink->limit - sink->body->size()) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  // A large answer gets its room once, so that doubling never holds two big copies at a time.
  constexpr std::size_t kSmallAnswer = 64 * 1024;
  if (sink->body->size() + n > kSmallAnswer && sink->body->capacity() < sink->limit) {
    sink->body->reserve(sink->limit);
  }
  sink->body->append(data, n);
  return n;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isLoopbackHost(std::string host) {
  host = lower(std::move(host));
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool headerValueSendable(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::uint16_t statusNumber(long status) { return static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535)); }

const char* methodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
  }
  return "GET";
}

}  // namespace

struct IngestClient::Handle {
  CurlEasy easy;
};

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
    default: return "";
  }
}

bool mayCarryCredentials(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* rawScheme = nullptr;
  char* rawHost = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK) return false;
  CurlText scheme(rawScheme);
  if (curl_url_get(u.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK) return false;
  CurlText host(rawHost);
  const std::string s = lower(scheme.get());
  if (s == "https") return true;
  return s == "http" && isLoopbackHost(host.get());
}

Result<json> read_response(const HttpResponse& response) {
  json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) body = nullptr;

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
    if (code == "DEVICE_BLOCKED") return fail(AppError::deviceBlocked());
    return fail(AppError::api(std::move(code), text("message", "Request failed"), statusNumber(response.status)));
  }

  if (body.is_object()) {
    auto it = body.find("data");
    if (it != body.end()) return *it;
  }
  return json(nullptr);
}

bool isAccessAnswer(const AppError& error) {
  if (error.kind() != ErrorKind::Api) return false;
  const std::uint16_t s = error.status();
  return (s >= 300 && s <= 399) || s == 401 || s == 402 || s == 403 || s == 407;
}

IngestClient::IngestClient(ClientSettings settings) : settings_(std::move(settings)) { globalInit(); }

IngestClient::~IngestClient() = default;

HttpRequest IngestClient::ingest_request(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey,
                                         std::string_view path) {
  HttpRequest r;
  r.method = method;
  r.url = baseUrl(config.apiUrl) + "/ingest/v1" + std::string(path);
  r.headers.emplace_back("x-device-id", config.deviceId);
  r.headers.emplace_back("authorization", "Device " + std::string(deviceKey));
  r.carriesCredentials = true;
  return r;
}

Status IngestClient::setJsonBody(HttpRequest& request, const ordered_json& body) {
  ASSIGN_OR_RETURN(request.body, dumpCompact(body));
  request.headers.emplace_back("content-type", "application/json");
  return ok();
}

std::unique_ptr<IngestClient::Handle> IngestClient::acquire() const {
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      // Keeps live connections and caches, forgets every option of the last request.
      curl_easy_reset(h->easy.get());
      return h;
    }
  }
  auto h = std::make_unique<Handle>();
  h->easy.reset(curl_easy_init());
  if (!h->easy) return nullptr;
  return h;
}

void IngestClient::release(std::unique_ptr<Handle> handle) const {
  constexpr std::size_t kMaxIdle = 4;
  std::lock_guard lock(poolMutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

Result<HttpResponse> IngestClient::send(const HttpRequest& request) const {
  if (request.carriesCredentials && !mayCarryCredentials(request.url)) {
    return fail(AppError::network(fmt::format(
        "Refusing to send credentials to {}: only HTTPS or a loopback address may carry them", request.url)));
  }

  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    // The value may be a secret, so only the header's name is named.
    if (!headerValueSendable(value)) {
      return fail(AppError::network(fmt::format("Invalid value for header \"{}\"", name)));
    }
    const std::string line = fmt::format("{}: {}", name, value);
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail(AppError::network("Out of memory building the request headers"));
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl would otherwise pause larger bodies for a "100 Continue".
  if (request.method != HttpMethod::Get) {
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return fail(AppError::network("Out of memory building the request headers"));
    (void)headers.release();
    headers.reset(next);
  }

  auto handle = acquire();
  if (!handle) return fail(AppError::network("Could not create an HTTP handle"));
  CURL* h = handle->easy.get();

  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect could carry the device headers to another host: answers are taken as given.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  BodySink sink{&response.body, request.keepAnswer, settings_.maxAnswerBytes};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // Refuses an announced length at once; the sink stops a body that arrives without one.
  if (request.keepAnswer) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.maxAnswerBytes));
  }
  switch (request.method) {
    case HttpMethod::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::Post:
    case HttpMethod::Put:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method == HttpMethod::Put) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, methodName(request.method));
      break;
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.tooLarge)) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    release(std::move(handle));
    return fail(AppError::api("RESPONSE_TOO_LARGE",
                              fmt::format("The server's answer is larger than {} bytes", settings_.maxAnswerBytes),
                              statusNumber(response.status)));
  }
  if (rc != CURLE_OK) {
    std::vector<std::string> causes;
    const std::string detail(errorBuffer);
    if (!detail.empty() && detail != curl_easy_strerror(rc)) causes.push_back(detail);
    auto error = AppError::transport(curl_easy_strerror(rc), causes);
    release(std::move(handle));
    return fail(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  release(std::move(handle));
  return response;
}

Result<json> IngestClient::call(const HttpRequest& request) const {
  ASSIGN_OR_RETURN(auto response, send(request));
  return read_response(response);
}

Result<json> IngestClient::ingest(HttpMethod method, const DeviceConfig& config, std::string_view deviceKey,
                                  std::string_view path, const ordered_json* body) const {
  HttpRequest request = ingest_request(method, config, deviceKey, path);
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
  request.keepAnswer = false;
  ASSIGN_OR_RETURN(auto response, send(request));
  if (response.status < 200 || response.status > 299) {
    const auto phrase = reasonPhrase(response.status);
    const std::string status =
        phrase.empty() ? std::to_string(response.status) : fmt::format("{} {}", response.status, phrase);
    return fail(AppError::network(fmt::format("Upload failed with status {}", status)));
  }
  return ok();
}

}  // namespace vorn
