#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "core/base/json.h"
#include "core/base/result.h"

namespace vorn::shell {

// The tray icon "main" (an XEmbed system-tray icon): the tooltip, a left-click release that
// opens the main window, and the right-click menu "Open Vorn", "Stop timer", "Quit Vorn".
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
  };

  static Result<std::unique_ptr<Tray>> create(GdkPixbuf* icon, Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  static constexpr const char* kId = "main";
  static constexpr const char* kInitialTooltip = "Vorn \u2014 not tracking";

  void setTooltip(const std::string& text);
  // Whether a tray host shows the icon.
  bool embedded() const;
  // Tooltip, embedding and screen geometry, for test probes.
  ordered_json describe() const;

 private:
  explicit Tray(Actions actions) : actions_(std::move(actions)) {}
  static gboolean onButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void onPopupMenu(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void onMenuItem(GtkMenuItem* item, gpointer self);

  Actions actions_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace vorn::shell
