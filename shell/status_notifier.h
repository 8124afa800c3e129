#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "core/base/json.h"

namespace vorn::shell {

// The tray icon as a D-Bus StatusNotifierItem with its menu served as com.canonical.dbusmenu,
// for desktops whose tray is a StatusNotifierWatcher (most of today's panels, Wayland ones
// included). The item is offered to the watcher whenever one owns its name on the session bus,
// also when a watcher comes back after going away.
//
// Threading: main thread only; the D-Bus callbacks run on the main loop.
class StatusNotifierItem {
 public:
  struct MenuEntry {
    std::string id;
    std::string label;
  };
  struct Callbacks {
    // The host's primary activation (a left click).
    std::function<void()> activate;
    // A menu entry was chosen, by its id.
    std::function<void(std::string_view)> choose;
    // The bus has said something about the watcher: shown() may have changed.
    std::function<void()> changed;
  };

  // Null when there is no session bus; the item then never shows.
  static std::unique_ptr<StatusNotifierItem> start(GdkPixbuf* icon, std::string tooltip, std::vector<MenuEntry> entries,
                                                   Callbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void setTooltip(const std::string& text);
  // Whether a watcher is on the bus at all.
  bool watcherPresent() const { return watcherOwner_.size() > 0; }
  // Whether the watcher accepted the item and says a host draws items.
  bool shown() const { return registered_ && hostRegistered_; }
  bool registered() const { return registered_; }
  ordered_json describe() const;

 private:
  StatusNotifierItem() = default;

  // The watcher's answer: the reply, or null when the call failed.
  using Answer = void (*)(StatusNotifierItem&, GVariant* reply);
  void callWatcher(const char* interface, const char* method, GVariant* args, const GVariantType* replyType,
                   Answer done);
  void registerWithWatcher();
  void queryHost();
  void setRegistered(bool registered, bool host);
  GVariant* itemProperty(std::string_view name) const;
  GVariant* menuProperty(std::string_view name) const;
  GVariant* entryProperties(const MenuEntry* entry) const;
  GVariant* layout(int parent, int depth) const;
  const MenuEntry* entry(int id) const;

  static void onItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  // Properties of both interfaces.
  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                         GError** error, gpointer self);
  static void onMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint itemObject_ = 0;
  guint menuObject_ = 0;
  guint watch_ = 0;
  guint hostSignal_ = 0;
  std::string watcherOwner_;
  bool registered_ = false;
  bool hostRegistered_ = false;
  std::string tooltip_;
  std::string iconName_;
  GVariant* pixmaps_ = nullptr;
  std::vector<MenuEntry> entries_;
  Callbacks callbacks_;
};

}  // namespace vorn::shell
