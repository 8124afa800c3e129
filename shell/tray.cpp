#include "shell/tray.h"

#include <string_view>
#include <vector>

#include <gdk/gdkx.h>

#include "platform/gnome/gnome_tray.h"
#include "platform/linux/session_bus.h"

namespace vorn::shell {

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray icon with a tooltip and
// mouse events; the deprecation warnings are silenced in this file only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

constexpr std::pair<const char*, const char*> kMenu[] = {
    {"open", "Open Vorn"}, {"stop", "Stop timer"}, {"quit", "Quit Vorn"}};

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(GdkPixbuf* icon, Actions actions) {
  std::unique_ptr<Tray> tray(new Tray(std::move(actions)));

  std::vector<StatusNotifierItem::MenuEntry> entries;
  for (const auto& [id, label] : kMenu) entries.push_back({id, label});

  // XEmbed exists only on X11: on a Wayland display the icon could never embed, and building
  // one there fails inside GTK.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    tray->icon_ = icon != nullptr ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
    if (tray->icon_ == nullptr) return fail(AppError::other("the tray icon cannot be built"));
    gtk_status_icon_set_name(tray->icon_, kId);
    gtk_status_icon_set_title(tray->icon_, "Vorn");
    gtk_status_icon_set_tooltip_text(tray->icon_, kInitialTooltip);
    tray->iconTooltip_ = kInitialTooltip;
    g_signal_connect(tray->icon_, "button-press-event", G_CALLBACK(&Tray::onButtonPress), tray.get());
    g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&Tray::onButtonRelease), tray.get());
    g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(&Tray::onPopupMenu), tray.get());
    g_signal_connect(tray->icon_, "notify::embedded", G_CALLBACK(&Tray::onEmbedded), tray.get());
    gtk_status_icon_set_visible(tray->icon_, FALSE);
  }
  Tray* self = tray.get();
  tray->item_ = StatusNotifierItem::start(icon, kInitialTooltip, std::move(entries),
                                          {.activate = [self] { self->choose("open"); },
                                           .choose = [self](std::string_view id) { self->choose(id); },
                                           .changed = [self] { self->follow(); }});
  // With a session bus, the XEmbed icon waits until the bus says whether a watcher is there,
  // so that a desktop with both never shows the icon twice.
  if (!tray->item_) tray->follow();
  return tray;
}

Tray::~Tray() {
  // The item and the icon's signals go first: neither may reach a tray that is half gone.
  item_.reset();
  if (icon_ != nullptr) {
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void Tray::setTooltip(const std::string& text) {
  tooltip_ = text;
  syncIconTooltip();
  if (item_) item_->setTooltip(text);
}

// Each change of a GtkStatusIcon's tooltip grabs the X server and queries the pointer, once a
// second while a timer runs; an icon no tray holds shows nothing, so it gets the text only
// once embedded.
void Tray::syncIconTooltip() {
  if (icon_ == nullptr || gtk_status_icon_is_embedded(icon_) == FALSE || iconTooltip_ == tooltip_) return;
  iconTooltip_ = tooltip_;
  gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
}

bool Tray::reachable() const {
  return (item_ && item_->shown()) || (icon_ != nullptr && gtk_status_icon_get_visible(icon_) != FALSE &&
                                       gtk_status_icon_is_embedded(icon_) != FALSE);
}

Capability Tray::capability() const {
  if (item_ && item_->shown()) return {"sni", CapabilityState::Ok, ""};
  if (reachable()) return {"xembed", CapabilityState::Ok, ""};
  if (item_ && item_->watcherPresent()) {
    return {"sni", CapabilityState::Unsupported, "The desktop's tray watcher has no panel that shows icons."};
  }
  // GNOME shows tray icons only through an extension; say which one. The shell does not come
  // and go under a running session, so it is asked once.
  static const bool gnomeShell = sessionBusOffers("org.gnome.Shell");
  if (gnomeShell) return gnome::gnomeTrayCapability(false);
  return {"none", CapabilityState::Unsupported, "This desktop shows no tray icons."};
}

void Tray::follow() {
  const bool sni = item_ && item_->shown();
  if (icon_ != nullptr) gtk_status_icon_set_visible(icon_, sni ? FALSE : TRUE);
  syncIconTooltip();
  if (reachable() != reachable_) {
    reachable_ = !reachable_;
    if (actions_.changed) actions_.changed();
  }
}

void Tray::onEmbedded(GObject*, GParamSpec*, gpointer self) { static_cast<Tray*>(self)->follow(); }

ordered_json Tray::describe() const {
  ordered_json out;
  // An embedded icon is asked what it shows; one no tray holds is given its text when embedded.
  if (icon_ != nullptr && gtk_status_icon_is_embedded(icon_) != FALSE) {
    gchar* tooltip = gtk_status_icon_get_tooltip_text(icon_);
    out["tooltip"] = tooltip != nullptr ? tooltip : "";
    g_free(tooltip);
  } else {
    out["tooltip"] = tooltip_;
  }
  const Capability now = capability();
  out["mechanism"] = now.state == CapabilityState::Ok ? now.mechanism : "none";
  out["capability"] = {{"mechanism", now.mechanism}, {"state", capabilityStateName(now.state)}, {"detail", now.detail}};
  out["embedded"] = icon_ != nullptr && gtk_status_icon_is_embedded(icon_) != FALSE;
  out["sni"] = item_ ? item_->describe() : ordered_json(nullptr);
  out["menuOpen"] = menu_ != nullptr && gtk_widget_get_mapped(menu_) != FALSE;
  GdkRectangle area{};
  if (icon_ != nullptr && gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) {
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

// The XEmbed icon's menu is made when first asked for: most sessions never open it, and a desktop
// with a StatusNotifier host draws its own.
GtkWidget* Tray::menu() {
  if (menu_ != nullptr) return menu_;
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& [id, label] : kMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_object_set_data(G_OBJECT(item), "vorn-id", const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(&Tray::onMenuItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
  return menu_;
}

void Tray::onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  gtk_menu_popup(GTK_MENU(tray->menu()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void Tray::onMenuItem(GtkMenuItem* item, gpointer self) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vorn-id"));
  if (id != nullptr) static_cast<Tray*>(self)->choose(id);
}

void Tray::choose(std::string_view id) {
  if (id == "open") {
    if (actions_.open) actions_.open();
  } else if (id == "stop") {
    if (actions_.stop) actions_.stop();
  } else if (id == "quit") {
    if (actions_.stop) actions_.stop();
    if (actions_.quit) actions_.quit();
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace vorn::shell
