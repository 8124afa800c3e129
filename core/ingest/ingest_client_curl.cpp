/*
 * Implements the client's transport on libcurl: the URL check for credentials, a small pool of
 * reusable easy handles, and send. send first runs checkSendable and builds the header list. It
 * then takes a handle from the pool, sets every option for this request, performs it, and maps the
 * outcome to a response or an error. On every path after acquiring the handle, it gives the handle
 * back through release. The body sink shared with the write callback enforces the answer size
 * limit.
 */
#include "core/ingest/ingest_client.h"

#include "core/base/loopback_host.h"
#include "core/ingest/http_transport.h"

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
  // libcurl's global setup runs once per process, however many clients are constructed, before any
  // handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared between send and collectBody for one transfer; tooLarge tells send that a write failure
// came from the limit.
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
  // The body's size never exceeds limit, so the subtraction cannot wrap; returning fewer bytes
  // than offered makes libcurl stop with a write error.
  if (n > sink->limit - sink->body->size()) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  // A large answer gets its room once, so that doubling never holds two big copies at a time.
  constexpr std::size_t kSmallAnswer = 64 * 1024;
  // With the default 4 MiB limit, the chunk that takes the body past 64 KiB triggers one reserve
  // of 4 MiB; smaller answers never reserve.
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

}  // namespace

struct IngestClient::Handle {
  CurlEasy easy;
};

bool mayCarryCredentials(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return false;
  const std::string text(url);
  // A URL libcurl cannot parse, or one without a scheme or host, may not carry credentials.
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

IngestClient::IngestClient(ClientSettings settings) : settings_(std::move(settings)) { globalInit(); }

IngestClient::~IngestClient() = default;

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
  // At most four idle handles are kept; a further one is destroyed when this function returns,
  // closing its connections.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

Result<HttpResponse> IngestClient::send(const HttpRequest& request) const {
  RETURN_IF_ERROR(ingest_detail::checkSendable(request));

  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = fmt::format("{}: {}", name, value);
    // On null the old list is still owned by headers and is freed when send returns.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail(AppError::network("Out of memory building the request headers"));
    (void)headers.release();
    // The old head is released, not freed: next is the same list grown by one node, and a plain
    // reset would free it.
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
  // libcurl fills this with a detailed message on failure; it is read after curl_easy_perform to
  // build the error's causes.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect could carry the device headers to another host: answers are taken as given.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which matters when several threads send at
  // once.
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
      // PUT is set up as a POST with its body and then renamed through CURLOPT_CUSTOMREQUEST, so
      // both methods upload request.body.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method == HttpMethod::Put)
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ingest_detail::methodName(request.method));
      break;
  }

  const CURLcode rc = curl_easy_perform(h);
  // Too large is reported two ways: an announced length over the limit fails as FILESIZE_EXCEEDED,
  // and a streamed body fails as a write error after the sink set tooLarge.
  if (rc == CURLE_FILESIZE_EXCEEDED || (rc == CURLE_WRITE_ERROR && sink.tooLarge)) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    release(std::move(handle));
    return fail(ingest_detail::answerTooLarge(settings_.maxAnswerBytes, response.status));
  }
  if (rc != CURLE_OK) {
    std::vector<std::string> causes;
    const std::string detail(errorBuffer);
    // The buffer's text is added as a cause only when it says more than the generic message for
    // the code.
    if (!detail.empty() && detail != curl_easy_strerror(rc)) causes.push_back(detail);
    auto error = AppError::transport(curl_easy_strerror(rc), causes);
    release(std::move(handle));
    return fail(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  release(std::move(handle));
  return response;
}

}  // namespace vorn
