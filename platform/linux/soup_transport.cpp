// The Linux transport of the HTTP clients, on libsoup: the web view maps it already, and it
// loads a TLS library only when an https address is first used.

#include <libsoup/soup.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http_exchange.h"

namespace vorn::net {

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

using Clock = std::chrono::steady_clock;

constexpr const char* kBadUrl = "URL using bad/illegal format or missing URL";
constexpr int kMaxRedirects = 5;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// libsoup limits each read and write, not a whole exchange: one thread cancels the exchanges
// whose time is up. Few exchanges run at a time, so a plain list serves.
class Deadlines {
 public:
  // Never destroyed: an exchange still running on some thread while the program exits may
  // still take its deadline back.
  static Deadlines& instance() {
    static Deadlines* const deadlines = new Deadlines();
    return *deadlines;
  }

  std::uint64_t add(Clock::time_point when, GCancellable* cancellable) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    const std::uint64_t id = ++lastId_;
    pending_.emplace(id, Entry{when, static_cast<GCancellable*>(g_object_ref(cancellable))});
    wake_.notify_one();
    return id;
  }

  void remove(std::uint64_t id) {
    GCancellable* cancellable = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      cancellable = it->second.cancellable;
      pending_.erase(it);
    }
    g_object_unref(cancellable);
  }

 private:
  struct Entry {
    Clock::time_point when;
    GCancellable* cancellable;
    bool fired = false;
  };

  Deadlines() = default;

  void run() {
    std::unique_lock lock(mutex_);
    std::vector<GCancellable*> due;
    while (true) {
      std::optional<Clock::time_point> next;
      const auto now = Clock::now();
      for (auto& [id, entry] : pending_) {
        if (entry.fired) continue;
        if (entry.when <= now) {
          entry.fired = true;
          due.push_back(static_cast<GCancellable*>(g_object_ref(entry.cancellable)));
        } else if (!next || entry.when < *next) {
          next = entry.when;
        }
      }
      if (!due.empty()) {
        // Cancelling runs libsoup's handlers, which no lock of ours should hold up.
        lock.unlock();
        for (GCancellable* cancellable : due) {
          g_cancellable_cancel(cancellable);
          g_object_unref(cancellable);
        }
        due.clear();
        lock.lock();
        continue;
      }
      if (next) {
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> pending_;
  std::uint64_t lastId_ = 0;
  bool started_ = false;
};

class DeadlineGuard {
 public:
  DeadlineGuard(Clock::time_point when, GCancellable* cancellable)
      : id_(Deadlines::instance().add(when, cancellable)) {}
  ~DeadlineGuard() { Deadlines::instance().remove(id_); }
  DeadlineGuard(const DeadlineGuard&) = delete;
  DeadlineGuard& operator=(const DeadlineGuard&) = delete;

 private:
  std::uint64_t id_;
};

const char* environment(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (name == nullptr) continue;
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The proxies named in the environment, read as command-line HTTP tools read them (http_proxy
// in lower case only, https_proxy, all_proxy, no_proxy); none when none is set.
GProxyResolver* proxyFromEnvironment() {
  const char* http = environment("http_proxy", nullptr);
  const char* https = environment("https_proxy", "HTTPS_PROXY");
  const char* all = environment("all_proxy", "ALL_PROXY");
  if (http == nullptr && https == nullptr && all == nullptr) return nullptr;
  std::vector<std::string> bypass;
  if (const char* noProxy = environment("no_proxy", "NO_PROXY")) {
    gchar** parts = g_strsplit(noProxy, ",", -1);
    for (gchar** p = parts; *p != nullptr; ++p) {
      std::string host = g_strstrip(*p);
      if (!host.empty()) bypass.push_back(std::move(host));
    }
    g_strfreev(parts);
  }
  std::vector<const gchar*> ignore;
  for (const auto& host : bypass) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  GProxyResolver* resolver = g_simple_proxy_resolver_new(all, const_cast<gchar**>(ignore.data()));
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver);
  if (http != nullptr) g_simple_proxy_resolver_set_uri_proxy(simple, "http", http);
  if (https != nullptr) g_simple_proxy_resolver_set_uri_proxy(simple, "https", https);
  return resolver;
}

// The proxies of the environment, read once.
GProxyResolver* environmentProxy() {
  static GProxyResolver* const proxy = proxyFromEnvironment();
  return proxy;
}

// Made and set up on one thread, before its first request; libsoup lets any thread send on it.
SoupSession* newSession() {
  SoupSession* session = soup_session_new();
  // Bodies arrive as sent, and their announced length is the length read.
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  soup_session_set_proxy_resolver(session, environmentProxy());
  return session;
}

int portOf(GUri* uri) {
  const int port = g_uri_get_port(uri);
  if (port > 0) return port;
  return std::string_view(g_uri_get_scheme(uri)) == "https" ? 443 : 80;
}

// The description both platforms give for a failure, and the library's text as its cause.
AppError failure(const GError* e, GUri* uri, bool timeUp, std::chrono::milliseconds timeout) {
  if (timeUp &&
      (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))) {
    return AppError::transport("Timeout was reached", {fmt::format("No whole answer within {} ms", timeout.count())});
  }
  const std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return AppError::transport("Couldn't connect to server",
                                   {fmt::format("Failed to connect to {} port {}: {}", host, portOf(uri), e->message)});
      case G_IO_ERROR_TIMED_OUT: return AppError::transport("Timeout was reached", {e->message});
      case G_IO_ERROR_PARTIAL_INPUT:
        return AppError::transport("Transferred a partial file", {"transfer closed with bytes of the body missing"});
      case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
        return AppError::transport("Failure when receiving data from the peer", {e->message});
      case G_IO_ERROR_NOT_SUPPORTED: return AppError::transport("Unsupported protocol", {e->message});
      default: break;
    }
  } else if (e->domain == G_RESOLVER_ERROR) {
    return AppError::transport("Couldn't resolve host name", {fmt::format("Could not resolve host: {}", host)});
  } else if (e->domain == G_TLS_ERROR) {
    if (e->code == G_TLS_ERROR_BAD_CERTIFICATE) {
      return AppError::transport("SSL peer certificate or SSH remote key was not OK", {e->message});
    }
    return AppError::transport("SSL connect error", {e->message});
  } else if (e->domain == SOUP_SESSION_ERROR) {
    if (e->code == SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS) {
      return AppError::transport("Number of redirects hit maximum amount", {e->message});
    }
    return AppError::transport("Weird server reply", {e->message});
  }
  return AppError::transport("Couldn't complete the request", {e->message});
}

Result<Uri> parse(GUri* base, const char* text) {
  GError* raw = nullptr;
  Uri uri(base != nullptr ? g_uri_parse_relative(base, text, kUriFlags, &raw) : g_uri_parse(text, kUriFlags, &raw));
  if (!uri) {
    Error e(raw);
    return fail(AppError::transport(kBadUrl, {e ? e->message : ""}));
  }
  const std::string_view scheme = g_uri_get_scheme(uri.get());
  if (scheme != "http" && scheme != "https") return fail(AppError::transport("Unsupported protocol"));
  if (g_uri_get_host(uri.get()) == nullptr || *g_uri_get_host(uri.get()) == '\0') {
    return fail(AppError::transport(kBadUrl));
  }
  return uri;
}

}  // namespace

struct ConnectionPool::Impl {
  SoupSession* session;
};

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>(Impl{newSession()})) {}

// Closes the kept connections.
ConnectionPool::~ConnectionPool() { g_object_unref(impl_->session); }

Result<UrlHost> crackUrl(std::string_view url) {
  ASSIGN_OR_RETURN(Uri uri, parse(nullptr, std::string(url).c_str()));
  UrlHost out;
  out.scheme = g_uri_get_scheme(uri.get());
  gchar* host = g_ascii_strdown(g_uri_get_host(uri.get()), -1);
  out.host = host;
  g_free(host);
  if (out.host.find(':') != std::string::npos) out.host = "[" + out.host + "]";
  return out;
}

Result<long> httpExchange(const HttpExchange& x) {
  const auto deadline = Clock::now() + x.timeout;
  ASSIGN_OR_RETURN(Uri uri, parse(nullptr, std::string(x.url).c_str()));
  Object<SoupSession> ownSession(x.connections == nullptr ? newSession() : nullptr);
  SoupSession* session = x.connections != nullptr ? x.connections->impl()->session : ownSession.get();
  Object<GCancellable> cancellable(g_cancellable_new());
  DeadlineGuard guard(deadline, cancellable.get());
  const std::string userAgent(x.userAgent);
  std::string method(x.method);
  std::vector<char> buffer;

  for (int redirects = 0;; ++redirects) {
    Object<SoupMessage> message(soup_message_new_from_uri(method.c_str(), uri.get()));
    if (!message) return fail(AppError::transport(kBadUrl));
    SoupMessage* m = message.get();
    // Redirects are followed here, where their target is checked.
    soup_message_add_flags(m, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(m);
    if (!userAgent.empty()) soup_message_headers_replace(headers, "User-Agent", userAgent.c_str());
    for (const auto& [name, value] : x.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    if (method != "GET") {
      // An empty body still goes out with its length, as servers expect of a POST or PUT.
      Bytes body(g_bytes_new_static(x.body.data(), x.body.size()));
      soup_message_set_request_body_from_bytes(m, nullptr, body.get());
    }

    GError* raw = nullptr;
    Object<GInputStream> in(soup_session_send(session, m, cancellable.get(), &raw));
    if (!in) {
      Error e(raw);
      return fail(failure(e.get(), uri.get(), Clock::now() >= deadline, x.timeout));
    }
    const long status = static_cast<long>(soup_message_get_status(m));
    SoupMessageHeaders* answer = soup_message_get_response_headers(m);
    // Reads the answer's body to its end, each piece to `take` (none: dropped).
    auto readBody = [&](const std::function<Status(std::string_view)>& take) -> Status {
      buffer.resize(64 * 1024);
      while (true) {
        GError* readError = nullptr;
        const gssize got = g_input_stream_read(in.get(), buffer.data(), buffer.size(), cancellable.get(), &readError);
        if (got < 0) {
          Error e(readError);
          return fail(failure(e.get(), uri.get(), Clock::now() >= deadline, x.timeout));
        }
        if (got == 0) return ok();
        if (take) RETURN_IF_ERROR(take(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
      }
    };

    const char* location = soup_message_headers_get_one(answer, "Location");
    if (x.followRedirects && SOUP_STATUS_IS_REDIRECTION(status) && location != nullptr) {
      if (redirects == kMaxRedirects) {
        return fail(AppError::transport("Number of redirects hit maximum amount",
                                        {fmt::format("Maximum ({}) redirects followed", kMaxRedirects)}));
      }
      ASSIGN_OR_RETURN(Uri next, parse(uri.get(), location));
      if (std::string_view(g_uri_get_scheme(uri.get())) == "https" &&
          std::string_view(g_uri_get_scheme(next.get())) != "https") {
        return fail(AppError::transport("Unsupported protocol", {"A redirect from https to plain http is refused"}));
      }
      // The redirect's own body is read and dropped so that its connection can carry the next.
      RETURN_IF_ERROR(readBody(nullptr));
      if (status == SOUP_STATUS_SEE_OTHER) method = "GET";
      uri = std::move(next);
      continue;
    }

    std::optional<std::uint64_t> length;
    if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH) {
      length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(answer));
    }
    if (x.onStatus) RETURN_IF_ERROR(x.onStatus(status, length));

    RETURN_IF_ERROR(readBody(x.onBody));
    g_input_stream_close(in.get(), nullptr, nullptr);
    return status;
  }
}

}  // namespace vorn::net
