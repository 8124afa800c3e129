/*
 * Talks to the desktop's ScreenCast portal over D-Bus and keeps its restore grant on disk as JSON.
 * request() subscribes to the Response signal at the request path it predicts, makes the call,
 * then runs a private main context until the answer or the limit, recording a PortalFailure kind
 * for callers to read. start() chains CreateSession, SelectSources and Start through request()
 * with tokens made from one per-process prefix, closing the session when a later step fails.
 * openPipeWireRemote() then fetches the PipeWire file descriptor for the started session.
 */
#include "platform/gnome/screencast_portal.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/private_files.h"

namespace vorn::gnome {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Bounds each plain method call; the wait for a Response signal uses the limit passed to request()
// instead.
constexpr std::chrono::milliseconds kCallLimit{5000};

struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};

// A GMainContext of the calling thread's own while it waits for a portal's answer, so the
// Response signal is delivered here whatever loop the thread otherwise runs.
class PrivateContext {
 public:
  // Pushing makes signal subscriptions made on this thread dispatch into this context; the pop in
  // the destructor has to run on the same thread.
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_.get(); }

 private:
  std::unique_ptr<GMainContext, ContextUnref> context_;
};

struct Answer {
  bool arrived = false;
  // code starts at 2, which responseFailure reads as Failed, so an answer that was never filled in
  // cannot count as success.
  std::uint32_t code = 2;
  Variant results;
};

// The portal exports each request, and each session, at a path made of the caller's name and
// the token it chose; a path still in use (the portal's back-end may keep one a while after its
// answer) makes the next request with that token fail. So a token never repeats within the
// process, whichever ScreenCastPortal object asks.
std::string nextTokenPrefix() {
  // The atomic counter gives each call its own number across threads. Example: process 1234's
  // third call gives vorn1234_3, and start() appends c, s or t for its requests.
  static std::atomic<unsigned> counter{0};
  return "vorn" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

std::vector<PortalStream> parseStreams(GVariant* results) {
  std::vector<PortalStream> streams;
  // When lookup finds no streams entry, an empty list is returned.
  Variant list = lookup(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
  if (!list) return streams;
  const gsize count = g_variant_n_children(list.get());
  for (gsize i = 0; i < count; ++i) {
    PortalStream s;
    GVariant* props = nullptr;
    g_variant_get_child(list.get(), i, "(u@a{sv})", &s.node, &props);
    // Takes over the reference that the @ format hands back for the stream's properties.
    Variant owned(props);
    // A stream without position or size keeps PortalStream's initial values for those fields.
    if (Variant position = lookup(props, "position", G_VARIANT_TYPE("(ii)"))) {
      g_variant_get(position.get(), "(ii)", &s.x, &s.y);
    }
    if (Variant size = lookup(props, "size", G_VARIANT_TYPE("(ii)"))) {
      g_variant_get(size.get(), "(ii)", &s.width, &s.height);
    }
    streams.push_back(s);
  }
  return streams;
}

std::string requestPath(const std::string& sender, const std::string& handleToken) {
  // Example: sender :1.42 and token vorn1234_3c give
  // /org/freedesktop/portal/desktop/request/1_42/vorn1234_3c, the path the Response signal is
  // subscribed on.
  std::string escaped = sender.starts_with(':') ? sender.substr(1) : sender;
  for (char& c : escaped) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + escaped + "/" + handleToken;
}

PortalFailure responseFailure(std::uint32_t code) {
  // 0 is success and 1 the user's cancel; any other code counts as Failed.
  if (code == 0) return PortalFailure::None;
  if (code == 1) return PortalFailure::Cancelled;
  return PortalFailure::Failed;
}

std::optional<RestoreGrant> loadRestoreGrant(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // With exceptions off, malformed JSON yields a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("token") || !json["token"].is_string() ||
      !json.contains("monitors") || !json["monitors"].is_array()) {
    return std::nullopt;
  }
  RestoreGrant grant;
  grant.token = json["token"].get<std::string>();
  for (const auto& m : json["monitors"]) {
    // One malformed monitor discards the whole grant rather than keeping part of the layout.
    if (!m.is_object()) return std::nullopt;
    LogicalMonitor monitor;
    try {
      monitor.connector = m.at("connector").get<std::string>();
      monitor.x = m.at("x").get<std::int32_t>();
      monitor.y = m.at("y").get<std::int32_t>();
      monitor.width = m.at("width").get<std::uint32_t>();
      monitor.height = m.at("height").get<std::uint32_t>();
      monitor.scale = m.at("scale").get<double>();
      monitor.primary = m.at("primary").get<bool>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    grant.layout.push_back(std::move(monitor));
  }
  // An empty token counts as no grant at all.
  if (grant.token.empty()) return std::nullopt;
  return grant;
}

Status saveRestoreGrant(const std::filesystem::path& file, const RestoreGrant& grant) {
  nlohmann::ordered_json json;
  json["token"] = grant.token;
  json["monitors"] = nlohmann::ordered_json::array();
  for (const LogicalMonitor& m : grant.layout) {
    json["monitors"].push_back({{"connector", m.connector},
                                {"x", m.x},
                                {"y", m.y},
                                {"width", m.width},
                                {"height", m.height},
                                {"scale", m.scale},
                                {"primary", m.primary}});
  }
  const std::string text = json.dump();
  // A new file renamed over the old one: a crash mid-write never leaves half a token, and the
  // portal accepts each token only once.
  std::filesystem::path temporary = file;
  // Example: grant file g is written as g.new and then renamed onto g.
  temporary += ".new";
  RETURN_IF_ERROR(writePrivateFile(temporary, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) return fail(AppError::storage("cannot store the screen capture permission: " + error.message()));
  return ok();
}

void forgetRestoreGrant(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

bool sameMonitors(const std::vector<LogicalMonitor>& a, const std::vector<LogicalMonitor>& b) {
  // Only connector, position and size are compared; scale and primary are stored but ignored here,
  // so a scale change alone keeps the grant.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].connector != b[i].connector || a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
        a[i].height != b[i].height) {
      return false;
    }
  }
  return true;
}

Result<std::uint32_t> ScreenCastPortal::version() {
  ASSIGN_OR_RETURN(Variant reply,
                   call(bus_, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", kScreenCast, "version"), G_VARIANT_TYPE("(v)"), kCallLimit));
  // The Get reply is (v): its first child is the boxed variant, which is unwrapped once more to
  // reach the value.
  Variant boxed(g_variant_get_child_value(reply.get(), 0));
  Variant value(g_variant_get_variant(boxed.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
    return fail(AppError::other("the ScreenCast portal gave no version"));
  }
  return g_variant_get_uint32(value.get());
}

Result<Variant> ScreenCastPortal::request(const char* method, const std::string& handleToken, GVariant* args,
                                          std::chrono::milliseconds limit) {
  // Sinking takes ownership of a floating args, so ownedArgs keeps it alive through the call
  // below.
  g_variant_ref_sink(args);
  Variant ownedArgs(args);
  PrivateContext context;
  Answer answer;
  const std::string path = requestPath(g_dbus_connection_get_unique_name(bus_), handleToken);
  // Subscribed before the call, so an answer that comes at once is not missed.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus_, kPortal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        auto* a = static_cast<Answer*>(data);
        GVariant* results = nullptr;
        g_variant_get(parameters, "(u@a{sv})", &a->code, &results);
        a->results.reset(results);
        a->arrived = true;
      },
      &answer, nullptr);
  // A failed method call counts as Unreachable; after a handle is returned, failures come from the
  // portal's answer or the timeout.
  auto handle = call(bus_, kPortal, kPortalPath, kScreenCast, method, args, G_VARIANT_TYPE("(o)"), kCallLimit);
  if (!handle) {
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    failure_ = PortalFailure::Unreachable;
    return fail(handle.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The 50 ms timer wakes the blocking iteration so the deadline is checked even while no signal
  // arrives.
  GSource* wake = g_timeout_source_new(50);
  g_source_set_callback(
      wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(wake, context.get());
  while (!answer.arrived && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(wake);
  g_source_unref(wake);
  // Unsubscribed before answer goes out of scope, so the callback cannot write to it afterwards.
  g_dbus_connection_signal_unsubscribe(bus_, subscription);
  if (!answer.arrived) {
    // The portal may never answer (a second dialog is refused silently): withdraw the request,
    // which also closes a dialog it may have shown.
    const gchar* handlePath = nullptr;
    // &o borrows the path from the reply held by handle, which stays alive through the Close call.
    g_variant_get(handle->get(), "(&o)", &handlePath);
    (void)call(bus_, kPortal, handlePath, "org.freedesktop.portal.Request", "Close", nullptr, nullptr, kCallLimit);
    failure_ = PortalFailure::TimedOut;
    return fail(AppError::other(std::string("the desktop did not answer ") + method + " in time"));
  }
  // failure_ is set on every path, so callers can tell a cancel from other failures after a failed
  // start().
  failure_ = responseFailure(answer.code);
  if (failure_ == PortalFailure::Cancelled) return fail(AppError::other("screen capture was not allowed"));
  if (failure_ != PortalFailure::None) return fail(AppError::other(std::string(method) + " failed"));
  return std::move(answer.results);
}

Result<ScreenCastPortal::Started> ScreenCastPortal::start(const std::optional<std::string>& restoreToken,
                                                          std::chrono::milliseconds limit) {
  // One prefix per start(): the session token is the prefix itself, and the three request tokens
  // append c, s and t, so no two paths collide.
  const std::string prefix = nextTokenPrefix();
  Started started;

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string((prefix + "c").c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(prefix.c_str()));
  ASSIGN_OR_RETURN(Variant created, request("CreateSession", prefix + "c", g_variant_new("(a{sv})", &options), limit));
  Variant session = lookup(created.get(), "session_handle", G_VARIANT_TYPE_STRING);
  if (!session) {
    failure_ = PortalFailure::Failed;
    return fail(AppError::other("the portal gave no session"));
  }
  started.session = g_variant_get_string(session.get(), nullptr);

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string((prefix + "s").c_str()));
  g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(1));  // monitors
  g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));  // until revoked
  // With a token, the portal can restore the earlier choice without a dialog; without one, it asks
  // the user.
  if (restoreToken) {
    g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(restoreToken->c_str()));
  }
  auto selected =
      request("SelectSources", prefix + "s", g_variant_new("(oa{sv})", started.session.c_str(), &options), limit);
  if (!selected) {
    close(started.session);
    return fail(selected.error());
  }

  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string((prefix + "t").c_str()));
  auto result =
      request("Start", prefix + "t", g_variant_new("(osa{sv})", started.session.c_str(), "", &options), limit);
  if (!result) {
    close(started.session);
    return fail(result.error());
  }
  started.streams = parseStreams(result->get());
  // The token may be missing from the answer; an empty restoreToken tells callers that none came
  // back.
  if (Variant token = lookup(result->get(), "restore_token", G_VARIANT_TYPE_STRING)) {
    started.restoreToken = g_variant_get_string(token.get(), nullptr);
  }
  return started;
}

Result<int> ScreenCastPortal::openPipeWireRemote(const std::string& session) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  // The fd travels beside the message, so the unix-fd-list variant is needed, and the reply's h
  // value is an index into that list.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(oa{sv})", session.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(kCallLimit.count()), nullptr, &fds, nullptr, &error);
  if (reply == nullptr) {
    std::string text = std::string("OpenPipeWireRemote: ") + error->message;
    g_error_free(error);
    return fail(AppError::other(std::move(text)));
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // g_unix_fd_list_get returns a duplicate, so the fd stays valid after the list is released and
  // belongs to the caller.
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) return fail(AppError::other("the portal gave no PipeWire connection"));
  return fd;
}

// Errors are ignored: this is a best-effort close on every path that ends a session.
void ScreenCastPortal::close(const std::string& session) {
  (void)call(bus_, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, kCallLimit);
}

}  // namespace vorn::gnome
