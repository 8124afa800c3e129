#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "core/base/json.h"
#include "core/base/result.h"
#include "platform/platform.h"
#include "shell/status_notifier.h"

namespace vorn::shell {

// The tray icon "main": the tooltip, a left click that opens the main window, and the menu
// "Open Vorn", "Stop timer", "Quit Vorn". It is a StatusNotifierItem while a watcher on the
// session bus accepts it, and an XEmbed system-tray icon otherwise (X11 only); never both at once.
//
// Threading: main thread only; other threads reach it through GtkWindowHost::setTrayTooltip.
class Tray {
 public:
  struct Actions {
    std::function<void()> open;
    // Stops the timer with reason "user"; failures are the callee's to ignore.
    std::function<void()> stop;
    // Runs after `stop`; ends the process with status 0.
    std::function<void()> quit;
    // The tray became reachable or stopped being so (see reachable()).
    std::function<void()> changed;
  };

  static Result<std::unique_ptr<Tray>> create(GdkPixbuf* icon, Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  static constexpr const char* kId = "main";
  static constexpr const char* kInitialTooltip = "Vorn \u2014 not tracking";

  void setTooltip(const std::string& text);
  // Whether a tray host shows the icon, so the user can reach the app through it.
  bool reachable() const;
  // "sni" or "xembed" when shown by such a host; unsupported otherwise.
  Capability capability() const;
  // Tooltip, mechanism, embedding and screen geometry, for test probes.
  ordered_json describe() const;

 private:
  explicit Tray(Actions actions) : actions_(std::move(actions)) {}
  static gboolean onButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void onPopupMenu(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void onMenuItem(GtkMenuItem* item, gpointer self);
  static void onEmbedded(GObject*, GParamSpec*, gpointer self);
  void choose(std::string_view id);
  void syncIconTooltip();
  // Shows the XEmbed icon only while the item has no watcher's host.
  void follow();

  Actions actions_;
  // The XEmbed icon; null where the display is not X11.
  GtkStatusIcon* icon_ = nullptr;
  // The current tooltip: the icon and the item get it once something can show it.
  std::string tooltip_ = kInitialTooltip;
  // The text last given to the icon.
  std::string iconTooltip_;
  GtkWidget* menu();

  GtkWidget* menu_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  bool reachable_ = false;
};

}  // namespace vorn::shell
