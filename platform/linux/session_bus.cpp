#include "platform/linux/session_bus.h"

#include <memory>
#include <string>

#include <gio/gio.h>

namespace vorn {
namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The bus daemon's answer to a method taking no argument or one name; null on any failure.
std::unique_ptr<GVariant, VariantUnref> askBus(GDBusConnection* bus, const char* method, GVariant* args,
                                               const char* replyType) {
  GError* raw = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  return reply;
}

}  // namespace

bool sessionBusOffers(std::string_view name) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!bus) return false;
  const std::string wanted(name);
  if (auto owned = askBus(bus.get(), "NameHasOwner", g_variant_new("(s)", wanted.c_str()), "(b)")) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
  }
  auto activatable = askBus(bus.get(), "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return false;
  GVariantIter* names = nullptr;
  g_variant_get(activatable.get(), "(as)", &names);
  const gchar* each = nullptr;
  bool found = false;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = wanted == each;
  g_variant_iter_free(names);
  return found;
}

}  // namespace vorn
