#include "platform/gnome/gnome_bus.h"

namespace vorn::gnome {
namespace {

constexpr std::chrono::milliseconds kBusLimit{2000};

AppError fromGError(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return AppError::other(std::move(text));
}

}  // namespace

Result<Connection> openSessionBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail(fromGError(error, "no session bus"));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) return fail(fromGError(error, "cannot connect to the session bus"));
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Connection(bus);
}

Result<Variant> call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                     const char* method, GVariant* args, const GVariantType* replyType,
                     std::chrono::milliseconds limit) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, args, replyType, G_DBUS_CALL_FLAGS_NONE,
                                  static_cast<gint>(limit.count()), nullptr, &error);
  if (reply == nullptr) return fail(fromGError(error, method));
  return Variant(reply);
}

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), kBusLimit);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply->get(), "(b)", &owned);
  return owned != FALSE;
}

Variant lookup(GVariant* dictionary, const char* key, const GVariantType* type) {
  if (dictionary == nullptr) return nullptr;
  return Variant(g_variant_lookup_value(dictionary, key, type));
}

}  // namespace vorn::gnome
