#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "core/base/result.h"

namespace vorn::gnome {

struct ConnectionUnref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A session-bus connection of the caller's own: a bus that goes away ends the back-end's
// calls, never the process (a shared GLib connection would exit on close).
Result<Connection> openSessionBus();

// One method call with a time limit; `args` is consumed when floating. Errors carry the bus's
// text. `replyType` may be null.
Result<Variant> call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                     const char* method, GVariant* args, const GVariantType* replyType,
                     std::chrono::milliseconds limit);

// Whether some connection owns `name` now; false when the bus cannot tell.
bool nameHasOwner(GDBusConnection* bus, const char* name);

// The member `key` of an a{sv} dictionary, or null.
Variant lookup(GVariant* dictionary, const char* key, const GVariantType* type);

}  // namespace vorn::gnome
