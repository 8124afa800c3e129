#include "core/update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace vorn::update {

namespace {

constexpr const char* kUserAgent = "VornDesktop/0.1.0";

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* handle;
  std::uint64_t maxBytes;
  const BodySink* body;
  bool started = false;
  bool success = false;
  std::uint64_t received = 0;
  std::optional<AppError> error;
};

AppError tooLarge(std::uint64_t maxBytes) {
  return AppError::other(fmt::format("The download is larger than {} bytes", maxBytes));
}

size_t writeBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  try {
    if (!sink->started) {
      sink->started = true;
      long status = 0;
      curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
      sink->success = status >= 200 && status <= 299;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && static_cast<std::uint64_t>(announced) > sink->maxBytes) {
        sink->error = tooLarge(sink->maxBytes);
        return 0;
      }
    }
    sink->received += n;
    if (sink->received > sink->maxBytes) {
      sink->error = tooLarge(sink->maxBytes);
      return 0;
    }
    if (!sink->success) return n;
    if (Status s = (*sink->body)(std::string_view(data, n)); !s) {
      sink->error = s.error();
      return 0;  // libcurl ends the transfer with a write error
    }
  } catch (...) {
    sink->error = AppError::other("out of memory");
    return 0;
  }
  return n;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace

Result<UrlParts> parseUrl(const std::string& url) {
  globalInit();
  CurlUrl handle(curl_url());
  if (!handle) return fail(AppError::other("out of memory"));
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(AppError::other(curl_url_strerror(rc)));
  }
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* raw = nullptr;
    if (CURLUcode rc = curl_url_get(handle.get(), part, &raw, 0); rc != CURLUE_OK) {
      return fail(AppError::other(curl_url_strerror(rc)));
    }
    CurlString owned(raw);
    *out = owned.get();
  }
  parts.scheme = lowerAscii(parts.scheme);
  return parts;
}

Result<long> httpStream(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout,
                        std::uint64_t maxBytes, const BodySink& body) {
  globalInit();
  ASSIGN_OR_RETURN(UrlParts parts, parseUrl(url));
  CurlEasy handle(curl_easy_init());
  if (!handle) return fail(AppError::other("cannot create an HTTP request"));
  CURL* h = handle.get();

  std::string acceptHeader = fmt::format("Accept: {}", accept);
  CurlSlist headers(curl_slist_append(nullptr, acceptHeader.c_str()));
  if (!headers) return fail(AppError::other("out of memory"));

  Sink sink{h, maxBytes, &body, false, false, 0, std::nullopt};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // A redirect may not take an https request down to plain http.
  const char* redirectProtocols = parts.scheme == "https" ? "https" : "http,https";

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  if (CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
    if (sink.error) return fail(*sink.error);
    return fail(AppError::other(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace vorn::update
