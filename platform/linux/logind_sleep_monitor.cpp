#include "platform/linux/logind_sleep_monitor.h"

namespace vorn {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kPath = "/org/freedesktop/login1";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string messageOf(const GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace

std::unique_ptr<LogindSleepMonitor> LogindSleepMonitor::open() {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
  if (address == nullptr) {
    ErrorPtr error(raw);
    return std::unique_ptr<LogindSleepMonitor>(new LogindSleepMonitor(nullptr, messageOf(error.get())));
  }
  // A private connection: the shared one would end the process when the bus goes away.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  g_free(address);
  if (connection == nullptr) {
    ErrorPtr error(raw);
    return std::unique_ptr<LogindSleepMonitor>(new LogindSleepMonitor(nullptr, messageOf(error.get())));
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::unique_ptr<LogindSleepMonitor>(new LogindSleepMonitor(connection, ""));
}

LogindSleepMonitor::LogindSleepMonitor(GDBusConnection* connection, std::string unavailable)
    : connection_(connection), unavailable_(std::move(unavailable)) {}

LogindSleepMonitor::~LogindSleepMonitor() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
}

void LogindSleepMonitor::watch(std::function<void(bool sleeping)> onChange) {
  onChange_ = std::move(onChange);
  if (!connection_ || subscription_ != 0) return;
  // Anyone on the bus may send a signal naming this interface; only the owner of logind's
  // name is believed.
  subscription_ =
      g_dbus_connection_signal_subscribe(connection_.get(), kLogind, kManager, "PrepareForSleep", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &LogindSleepMonitor::onSignal, this, nullptr);
  // One round trip, so the bus has the match rule (and the name's owner is known) before the
  // caller goes on: a sleep that begins right after start-up is not missed.
  GVariant* reply = g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

void LogindSleepMonitor::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  auto* monitor = static_cast<LogindSleepMonitor*>(self);
  if (monitor->onChange_) monitor->onChange_(sleeping != FALSE);
}

}  // namespace vorn
