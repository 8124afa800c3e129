// The ScreenCast portal's request protocol on a private D-Bus daemon, against a stand-in portal
// that answers at once and, like the real one, fails a request or session whose object path is
// still taken by an earlier one.

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gnome/screencast_portal.h"

namespace vorn::gnome {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
</node>)";

class FakePortal {
 public:
  // Registered with the loop's context as the thread's default, so calls are served on the
  // loop's own thread.
  explicit FakePortal(const std::string& address) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (bus_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable{&FakePortal::onCall, nullptr, nullptr, {}};
      registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/portal/desktop",
                                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
    }
    g_main_context_pop_thread_default(context_);
    if (!bus_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    auto owned = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), G_VARIANT_TYPE("(u)"),
                      std::chrono::seconds(10));
    EXPECT_TRUE(owned) << owned.error().message();
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }
  ~FakePortal() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
    bus_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Every request and session path asked for, in order.
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // A path the portal would export; false when an earlier request or session holds it.
  bool take(const std::string& path) {
    std::lock_guard lock(mutex_);
    const bool fresh = taken_.insert(path).second;
    paths_.push_back(path);
    return fresh;
  }

  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    Variant options(g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1));
    Variant token = lookup(options.get(), "handle_token", G_VARIANT_TYPE_STRING);
    const std::string request = requestPath(sender, token ? g_variant_get_string(token.get(), nullptr) : "");
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    bool fresh = self->take(request);
    if (std::string(method) == "CreateSession") {
      Variant sessionToken = lookup(options.get(), "session_handle_token", G_VARIANT_TYPE_STRING);
      std::string session = requestPath(sender, sessionToken ? g_variant_get_string(sessionToken.get(), nullptr) : "");
      session.replace(session.find("/request/"), 9, "/session/");
      fresh = self->take(session) && fresh;
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (std::string(method) == "Start") {
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string("restore-me"));
    }
    if (!fresh) {
      g_variant_builder_clear(&results);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.ObjectPathInUse",
                                                 "An object is already exported at this path");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", 0u, &results), nullptr);
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  Connection bus_;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::set<std::string> taken_;
  std::vector<std::string> paths_;
};

class PortalRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    g_test_dbus_up(bus_);
    GError* error = nullptr;
    client_.reset(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_TRUE(client_) << error->message;
  }
  void TearDown() override {
    client_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GTestDBus* bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
  Connection client_;
};

// Each capture asks through a ScreenCastPortal of its own; the portal keeps request paths a
// while after answering, so a token used twice in the process fails the later capture.
TEST_F(PortalRequests, EverySessionOfTheProcessUsesPathsOfItsOwn) {
  FakePortal portal(g_test_dbus_get_bus_address(bus_));
  for (int capture = 0; capture < 3; ++capture) {
    SCOPED_TRACE("capture " + std::to_string(capture));
    ScreenCastPortal screenCast(client_.get());
    auto started = screenCast.start(std::nullopt, std::chrono::seconds(10));
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(screenCast.failure(), PortalFailure::None);
    EXPECT_EQ(started->restoreToken, "restore-me");
  }
  const std::vector<std::string> paths = portal.paths();
  EXPECT_EQ(paths.size(), 12u);  // per capture: three requests and the session
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
}

}  // namespace
}  // namespace vorn::gnome
