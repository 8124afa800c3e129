#include "shell/tray.h"

#include <cstring>

namespace vorn::shell {

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray icon with a tooltip and
// mouse events; the deprecation warnings are silenced in this file only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

Result<std::unique_ptr<Tray>> Tray::create(GdkPixbuf* icon, Actions actions) {
  std::unique_ptr<Tray> tray(new Tray(std::move(actions)));

  tray->menu_ = gtk_menu_new();
  if (tray->menu_ == nullptr) return fail(AppError::other("the tray menu cannot be built"));
  g_object_ref_sink(tray->menu_);
  for (const auto& [id, label] : {std::pair{"open", "Open Vorn"}, {"stop", "Stop timer"}, {"quit", "Quit Vorn"}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    if (item == nullptr) return fail(AppError::other(std::string("the tray menu item cannot be built: ") + label));
    g_object_set_data(G_OBJECT(item), "vorn-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(&Tray::onMenuItem), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
  }
  gtk_widget_show_all(tray->menu_);

  tray->icon_ = icon != nullptr ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
  if (tray->icon_ == nullptr) return fail(AppError::other("the tray icon cannot be built"));
  gtk_status_icon_set_name(tray->icon_, kId);
  gtk_status_icon_set_title(tray->icon_, "Vorn");
  gtk_status_icon_set_tooltip_text(tray->icon_, kInitialTooltip);
  g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&Tray::onButtonPress), tray.get());
  g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&Tray::onButtonRelease), tray.get());
  g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(&Tray::onPopupMenu), tray.get());
  gtk_status_icon_set_visible(tray->icon_, TRUE);
  return tray;
}

Tray::~Tray() {
  if (icon_ != nullptr) g_object_unref(icon_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::setTooltip(const std::string& text) { gtk_status_icon_set_tooltip_text(icon_, text.c_str()); }

bool Tray::embedded() const { return gtk_status_icon_is_embedded(icon_) != FALSE; }

ordered_json Tray::describe() const {
  ordered_json out;
  gchar* tooltip = gtk_status_icon_get_tooltip_text(icon_);
  out["tooltip"] = tooltip != nullptr ? tooltip : "";
  g_free(tooltip);
  out["embedded"] = gtk_status_icon_is_embedded(icon_) != FALSE;
  out["menuOpen"] = gtk_widget_get_mapped(menu_) != FALSE;
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) {
    out["geometry"] = {{"x", area.x}, {"y", area.y}, {"width", area.width}, {"height", area.height}};
  } else {
    out["geometry"] = nullptr;
  }
  return out;
}

// A left press would otherwise emit "activate"; the window opens on the release instead.
gboolean Tray::onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer) {
  return event->button == GDK_BUTTON_PRIMARY ? TRUE : FALSE;
}

gboolean Tray::onButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY) {
    auto* tray = static_cast<Tray*>(self);
    if (tray->actions_.open) tray->actions_.open();
    return TRUE;
  }
  return FALSE;
}

void Tray::onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void Tray::onMenuItem(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-id"));
  if (id == nullptr) return;
  if (std::strcmp(id, "open") == 0) {
    if (tray->actions_.open) tray->actions_.open();
  } else if (std::strcmp(id, "stop") == 0) {
    if (tray->actions_.stop) tray->actions_.stop();
  } else if (std::strcmp(id, "quit") == 0) {
    if (tray->actions_.stop) tray->actions_.stop();
    if (tray->actions_.quit) tray->actions_.quit();
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace vorn::shell
