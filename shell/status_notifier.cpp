/*
 * Publishes the tray icon on the session bus as two exported objects, an item and its menu, both
 * answered by one StatusNotifierItem instance from one parsed introspection description. start()
 * fills the instance, registers both objects, then follows the watcher: when its name gains an
 * owner the item registers itself, and once that succeeds it asks whether a host draws items. Host
 * signals and loss of the name update the same two flags, and each answer reaches the tray through
 * callbacks_.changed. Outgoing watcher calls share one cancellable, so the destructor can drop
 * their replies. Property reads and menu answers are built fresh from the item's fields, and
 * clicks are replied to and flushed before the app's callbacks run.
 */
#include "shell/status_notifier.h"

#include <array>
#include <cstring>

#include "shell/data_folder.h"

namespace vorn::shell {
namespace {

// Object paths where the item and its menu are exported on this connection; the item's Menu
// property points hosts at kMenuPath.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The watcher is addressed by its well-known name at a fixed path, both for the calls made to it
// and as the filter for the host signals it emits.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The installed icon's theme name (see the desktop entry).
constexpr const char* kThemeIcon = "app.vorn.desktop";
// Pixmaps for hosts that cannot find the themed icon, as when running from a build folder.
constexpr std::array<int, 3> kPixmapSizes{22, 32, 48};

// Only the two interface descriptions looked up in start() are used; the properties and methods
// declared here are the ones onGet, onItemCall and onMenuCall answer.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The menu never changes, so its layout keeps one revision.
constexpr guint32 kLayoutRevision = 1;

// True only for the error raised when cancel_ is cancelled, which the shown code does only in the
// destructor.
bool cancelled(GError* error) { return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// ARGB32 in network byte order, as the item's pixmaps are specified.
GVariant* pixmapsOf(GdkPixbuf* icon) {
  // One (width, height, bytes) entry per size in kPixmapSizes; a null icon or a failing scale or
  // copy just leaves that entry out, so the result may be an empty array but is never null.
  GVariantBuilder images;
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  if (icon != nullptr) {
    for (int size : kPixmapSizes) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR);
      if (scaled == nullptr) continue;
      // Guarantees four bytes per pixel even for an icon without alpha, so the loop below can
      // always read p[0] to p[3].
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
      g_object_unref(scaled);
      if (rgba == nullptr) continue;
      // Rows may be padded, so each row starts at y * stride rather than y * size * 4.
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      std::string argb(static_cast<std::size_t>(size) * size * 4, '\0');
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const guchar* p = pixels + y * stride + x * 4;
          char* q = argb.data() + (static_cast<std::size_t>(y) * size + x) * 4;
          // Reorders RGBA to ARGB, alpha first: an opaque pure red pixel read as 255,0,0,255 is
          // written as 255,255,0,0.
          q[0] = static_cast<char>(p[3]);
          q[1] = static_cast<char>(p[0]);
          q[2] = static_cast<char>(p[1]);
          q[3] = static_cast<char>(p[2]);
        }
      }
      g_object_unref(rgba);
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&images, "(ii@ay)", size, size, bytes);
    }
  }
  // Sinks the floating result so the pointer is a strong reference: pixmaps_ keeps it until the
  // destructor, and IconPixmap hands out extra references to it.
  return g_variant_ref_sink(g_variant_builder_end(&images));
}

// Floating, so the reply or variant it is placed into takes it; used for the pixmap properties the
// item never sets.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Parsed on the first call and kept for the life of the process; null when the XML does not parse,
// in which case start() gives up.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

}  // namespace

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::start(GdkPixbuf* icon, std::string tooltip,
                                                              std::vector<MenuEntry> entries, Callbacks callbacks) {
  // Synchronous, so start() blocks until the session bus is reached or known to be unreachable.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  // Stored before any later early return, so dropping item on failure lets the destructor release
  // the connection and whatever was registered.
  item->bus_ = bus;
  item->cancel_ = g_cancellable_new();
  item->tooltip_ = std::move(tooltip);
  item->entries_ = std::move(entries);
  item->callbacks_ = std::move(callbacks);
  // The pixmaps are always built; IconName stays empty unless the theme knows kThemeIcon, leaving
  // hosts only the pixmaps.
  item->pixmaps_ = pixmapsOf(icon);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme != nullptr && gtk_icon_theme_has_icon(theme, kThemeIcon)) item->iconName_ = kThemeIcon;

  GDBusNodeInfo* info = introspection();
  if (info == nullptr) return nullptr;
  // Static because GDBus keeps the vtable pointer while each object stays registered; both
  // interfaces share onGet, which tells them apart by interface name, and no property can be set.
  static const GDBusInterfaceVTable itemTable{&StatusNotifierItem::onItemCall, &StatusNotifierItem::onGet, nullptr, {}};
  static const GDBusInterfaceVTable menuTable{&StatusNotifierItem::onMenuCall, &StatusNotifierItem::onGet, nullptr, {}};
  item->itemObject_ =
      g_dbus_connection_register_object(bus, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface),
                                        &itemTable, item.get(), nullptr, nullptr);
  item->menuObject_ =
      g_dbus_connection_register_object(bus, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface),
                                        &menuTable, item.get(), nullptr, nullptr);
  // If either registration fails the result is null, and the destructor unregisters the one that
  // succeeded.
  if (item->itemObject_ == 0 || item->menuObject_ == 0) return nullptr;

  // A host that starts after the item learns of it from the watcher; the item only needs to
  // know that something draws it.
  item->hostSignal_ = g_dbus_connection_signal_subscribe(
      bus, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // A new host only matters once the watcher holds the item; before that, the queryHost run
        // after registration will find it.
        if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) {
          if (item->registered_) item->setRegistered(true, true);
        } else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) {
          // One host leaving does not mean none is left, so the watcher is asked again rather than
          // hostRegistered_ being cleared.
          item->queryHost();
        }
      },
      item.get(), nullptr);

  // One of the two handlers runs once the bus says whether the name is owned, so the first watcher
  // state always reaches setRegistered, directly or through registration.
  item->watch_ = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // Recorded first, so watcherPresent() is already true while registration is pending.
        item->watcherOwner_ = owner;
        item->registerWithWatcher();
      },
      [](GDBusConnection*, const gchar*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->watcherOwner_.clear();
        // With no watcher nothing holds the item; when a new owner appears, the first handler
        // registers it again.
        item->setRegistered(false, false);
      },
      item.get(), nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes every pending callWatcher completion see the cancelled error and skip
  // its answer, which would otherwise reach a freed item.
  if (cancel_ != nullptr) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (bus_ != nullptr) {
    if (hostSignal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, hostSignal_);
    if (itemObject_ != 0) g_dbus_connection_unregister_object(bus_, itemObject_);
    if (menuObject_ != 0) g_dbus_connection_unregister_object(bus_, menuObject_);
    g_object_unref(bus_);
  }
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
}

void StatusNotifierItem::callWatcher(const char* interface, const char* method, GVariant* args,
                                     const GVariantType* replyType, Answer done) {
  // Heap state handed to the completion, which takes ownership and frees it whether or not the
  // call succeeded.
  struct Pending {
    StatusNotifierItem* item;
    Answer done;
  };
  // A timeout of -1 uses the connection's default; args is floating and is consumed by the call.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, interface, method, args, replyType, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        // reply is null exactly when error is set, and done then receives null.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        // A cancelled call means the item is gone: nothing of it may be touched.
        const bool gone = cancelled(error);
        if (error != nullptr) g_error_free(error);
        if (!gone) pending->done(*pending->item, reply);
        if (reply != nullptr) g_variant_unref(reply);
      },
      new Pending{this, done});
}

void StatusNotifierItem::registerWithWatcher() {
  // The unique name stands for the item: the watcher then looks for it at the usual path.
  callWatcher(kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", g_dbus_connection_get_unique_name(bus_)),
              nullptr, [](StatusNotifierItem& item, GVariant* reply) {
                // A refused or failed registration clears both flags and tells the tray through
                // setRegistered.
                if (reply == nullptr) return item.setRegistered(false, false);
                item.registered_ = true;
                // Only a registered item asks about hosts; this answer completes what shown()
                // needs.
                item.queryHost();
              });
}

void StatusNotifierItem::queryHost() {
  // Reads the watcher's IsStatusNotifierHostRegistered property through the standard Properties
  // interface, with the reply checked as (v).
  callWatcher("org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
              [](StatusNotifierItem& item, GVariant* reply) {
                // A watcher that cannot say is taken at its word that it shows items.
                bool host = true;
                if (reply != nullptr) {
                  GVariant* value = nullptr;
                  g_variant_get(reply, "(v)", &value);
                  // A value of any other type also leaves host true.
                  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value) != FALSE;
                  g_variant_unref(value);
                }
                // Keeps registered_ as it is: reading the property only changes what is known
                // about hosts.
                item.setRegistered(item.registered_, host);
              });
}

void StatusNotifierItem::setRegistered(bool registered, bool host) {
  // Both flags are overwritten together, and shown() needs both, so (true, false) leaves the icon
  // reported as not shown.
  registered_ = registered;
  hostRegistered_ = host;
  // Also when nothing changed: the first answer from the bus is news to the tray as well.
  if (callbacks_.changed) callbacks_.changed();
}

void StatusNotifierItem::setTooltip(const std::string& text) {
  // An unchanged text costs nothing, which matters because the caller may set it every second.
  if (text == tooltip_) return;
  tooltip_ = text;
  // The signal goes to every listener on the bus, once a second while a timer runs. Without a
  // watcher holding the item nobody draws it; a host that comes later reads the property.
  if (!registered_) return;
  // Carries no data and has no destination: listeners fetch the new ToolTip property themselves.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

ordered_json StatusNotifierItem::describe() const {
  // Reports the three states behind shown(); a watcher with no host gives
  // {"watcher":true,"registered":true,"host":false}.
  return {{"watcher", watcherPresent()}, {"registered", registered_}, {"host", hostRegistered_}};
}

// --- org.kde.StatusNotifierItem --------------------------------------------------------

GVariant* StatusNotifierItem::itemProperty(std::string_view name) const {
  // Each value is created floating for GDBus to consume, except IconPixmap, which is a new
  // reference to the kept pixmaps.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(kAppId);
  if (name == "Title") return g_variant_new_string("Vorn");
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(iconName_.c_str());
  if (name == "IconPixmap") return g_variant_ref(pixmaps_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return emptyPixmaps();
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") {
    // The whole text is the title: hosts show it first and some show nothing else.
    return g_variant_new("(s@a(iiay)ss)", iconName_.c_str(), emptyPixmaps(), tooltip_.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // An unknown name returns null, which onGet turns into an UnknownProperty error.
  return nullptr;
}

GVariant* StatusNotifierItem::onGet(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                    const gchar* property, GError** error, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Anything not addressed to the item interface goes to menuProperty, since only these two
  // interfaces are registered.
  GVariant* value =
      std::strcmp(interface, kItemInterface) == 0 ? item->itemProperty(property) : item->menuProperty(property);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

void StatusNotifierItem::onItemCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Every method, known or not, gets an empty reply at once; only Activate does anything more.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A left click opens the main window; the menu is served by the Menu object, so a host
  // asking for a context menu or scrolling gets nothing more.
  if (std::strcmp(method, "Activate") == 0 && item->callbacks_.activate) {
    // Flushes the reply before the callback runs, so the host is not left waiting on whatever
    // activate does.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    item->callbacks_.activate();
  }
}

// --- com.canonical.dbusmenu -------------------------------------------------------------

const StatusNotifierItem::MenuEntry* StatusNotifierItem::entry(int id) const {
  // Ids are one-based positions in entries_: with three entries, id 3 gives entries_[2], while 0,
  // 4 or a negative id gives null.
  return id >= 1 && id <= static_cast<int>(entries_.size()) ? &entries_[static_cast<std::size_t>(id - 1)] : nullptr;
}

// Item 0 is the root; entries are 1..n in menu order. Plain, enabled entries only.
GVariant* StatusNotifierItem::entryProperties(const MenuEntry* e) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  // A null entry stands for the root, whose only property says it has children.
  if (e == nullptr) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  // Returned floating; callers embed it with @a{sv} or sink it themselves.
  return g_variant_builder_end(&props);
}

GVariant* StatusNotifierItem::layout(int parent, int depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, and only when depth is not zero: depth -1 or 1 both give every
  // entry, each with an empty child list.
  if (parent == 0 && depth != 0) {
    for (int id = 1; id <= static_cast<int>(entries_.size()); ++id) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", id, entryProperties(entry(id)), &none));
    }
  }
  // A parent other than 0 yields just that entry with no children.
  return g_variant_new("(i@a{sv}av)", parent, entryProperties(parent == 0 ? nullptr : entry(parent)), &children);
}

GVariant* StatusNotifierItem::menuProperty(std::string_view name) const {
  // Fixed values: the menu has no icon theme path of its own and reads left to right.
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

void StatusNotifierItem::onMenuCall(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Id 0, the root, is known but has no entry, so it answers with root properties and a click on
  // it chooses nothing.
  const auto known = [item](int id) { return id == 0 || item->entry(id) != nullptr; };
  const auto unknownItem = [invocation](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
  };

  if (std::strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0;
    gint32 depth = -1;
    // The requested property names are skipped; every entry always sends all its properties.
    g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
    // An unknown parent is refused with InvalidArgs, as in GetProperty and Event.
    if (!known(parent)) return unknownItem(parent);
    // The revision never changes, since entries_ is only set in start().
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, item->layout(parent, depth)));
  } else if (std::strcmp(method, "GetGroupProperties") == 0) {
    GVariantIter* ids = nullptr;
    // Unlike GetLayout, unknown ids here are left out of the answer rather than refused.
    g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) {
      if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, item->entryProperties(item->entry(id)));
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (std::strcmp(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    if (!known(id)) return unknownItem(id);
    GVariant* props = item->entryProperties(item->entry(id));
    // Looks the name up in the same dictionary GetGroupProperties sends, so label works for an
    // entry and children-display for the root.
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    // Sinks and drops the floating dictionary; value holds its own reference, released after the
    // reply is built.
    g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s",
                                            name);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (std::strcmp(method, "Event") == 0 || std::strcmp(method, "EventGroup") == 0) {
    // Each click is answered before its action runs: "Quit Vorn" ends the process.
    std::vector<std::string> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Unknown ids are collected as errors; a known entry is chosen only on a clicked event, so
    // other event kinds do nothing.
    const auto take = [&](gint32 id, const gchar* event) {
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::strcmp(event, "clicked") == 0 && item->entry(id) != nullptr) {
        chosen.push_back(item->entry(id)->id);
      }
    };
    if (std::strcmp(method, "Event") == 0) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      take(id, event);
      // Event has no error list in its reply, so an unknown id becomes an InvalidArgs error
      // instead.
      GVariant* unknown = g_variant_builder_end(&errors);
      const bool bad = g_variant_n_children(unknown) > 0;
      g_variant_unref(g_variant_ref_sink(unknown));
      if (bad) return unknownItem(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
      g_variant_iter_free(events);
      // EventGroup always succeeds, listing the unknown ids while still acting on the known ones.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    // Reached after the reply in both branches; an Event refused as unknown has already returned.
    if (chosen.empty() || !item->callbacks_.choose) return;
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Choices run in the order the host sent the events.
    for (const std::string& id : chosen) item->callbacks_.choose(id);
  } else if (std::strcmp(method, "AboutToShow") == 0) {
    // The menu never changes, so nothing needs refreshing before it opens.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) {
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    // No entry ever needs an update; only the unknown ids are reported.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    // Any other method on the menu interface is refused as unknown.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

}  // namespace vorn::shell
