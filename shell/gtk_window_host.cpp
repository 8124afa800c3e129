#include "shell/gtk_window_host.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gdk/gdkx.h>
// Xlib defines these as macros; they clash with the project's names.
#undef Status
#undef Bool
#undef None

#include "platform/gnome/mutter_display_config.h"
#include "shell/bridge_script.h"
#include "shell/tray.h"

namespace vorn::shell {
namespace {

constexpr const char* kPageOrigin = "vorn://app/";
// The web process's budget (MB): it starts giving memory back at a fifth of this and gives back
// all it can at two fifths.
constexpr guint kWebMemoryLimitMb = 100;
// How long a page out of sight is left to settle (its last render, the script engine's next
// collection) before its web process gives its free heap back.
constexpr guint kPageTrimDelaySeconds = 5;

// Features of the engine the app's pages never use, so that their web process neither loads nor
// keeps anything for them. Web Audio stays: the screenshot chime plays through it.
void leaveOutUnusedFeatures(WebKitSettings* settings) {
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  webkit_settings_set_enable_spatial_navigation(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
}

// Hands the heap's free pages back to the system. Each allocating thread's arena keeps what it
// freed until trimmed, and this process spends most of its life idle after a burst (start-up, a
// window's page, a closed screenshot window).
void releaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The embedded files' bytes, from the first to the last, within the executable's read-only data
// (where glib-compile-resources puts them).
std::pair<std::uintptr_t, std::uintptr_t> embeddedFilesRange(const std::string& folder) {
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  char** names = g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    const std::string path = folder + *name;
    if (path.ends_with('/')) {
      auto [innerLow, innerHigh] = embeddedFilesRange(path);
      low = std::min(low, innerLow);
      high = std::max(high, innerHigh);
      continue;
    }
    // A compressed file is handed out as a copy on the heap; only the others point into the
    // executable.
    guint32 flags = 0;
    if (!g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, &flags, nullptr) ||
        (flags & G_RESOURCE_FLAGS_COMPRESSED) != 0) {
      continue;
    }
    if (GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize size = 0;
      const auto start = reinterpret_cast<std::uintptr_t>(g_bytes_get_data(bytes, &size));
      low = std::min(low, start);
      high = std::max(high, start + size);
      g_bytes_unref(bytes);
    }
  }
  g_strfreev(names);
  return {low, high};
}

// Lets go of the pages of the embedded page once a window has loaded it: they are read-only
// data of the executable, read again from the file should another window need them, and would
// otherwise stay counted against this process for the rest of the day.
void releaseEmbeddedPage() {
  static const std::pair<std::uintptr_t, std::uintptr_t> range = embeddedFilesRange("/app/vorn/");
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (range.first + pageSize - 1) / pageSize * pageSize;
  const std::uintptr_t end = range.second / pageSize * pageSize;
  if (range.second == 0 || end <= start) return;
  (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

bool fromAppPage(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, kPageOrigin);
}

std::string jsonText(const ordered_json& value) {
  // Invalid UTF-8 in a payload is replaced rather than thrown across the C boundary.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void replyWith(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& answer) {
  const std::string text = jsonText(answer.envelope());
  // Sent as JSON text and parsed by the page: WebKit's own copy of a structured value does not
  // keep the key order of the core's records.
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void finishCall(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  // A page without the bridge yet (still loading) misses the event; nothing to report.
  if (error != nullptr) g_error_free(error);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& GtkWindowHost::webProcessEnvironment() {
  static const std::vector<std::pair<std::string, std::string>> settings{
      // The page's script is small and mostly idle. Without the JIT tiers the web process keeps
      // about 7 MB less (their compilers' code and the compiled functions), and drawing the timer
      // screen once a second took no more CPU time than with them.
      {"JSC_useJIT", "0"},
      // WebKit's own allocator keeps a scavenger thread that, after every burst of allocation (the
      // clock's text each second), wakes every few milliseconds for a while to hand pages back,
      // and the main thread commits them again at the next burst: about ten wakeups a second of a
      // shown page and a third of its CPU time. The C library's allocator does neither, for about
      // 1.5 MB more of the web process. The pages are the app's own, never content from the web,
      // so the allocator's hardening against hostile pages buys little here.
      {"Malloc", "1"},
      // With the C library's allocator WebKit no longer watches the process's memory nor trims
      // it. Freed memory at the top of the heap goes back at once, and large blocks are mapped
      // on their own and returned when freed, rather than kept as the allocator's reserve.
      {"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072"},
  };
  return settings;
}

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(const Options& options, const Dispatcher& dispatcher,
                                                             TaskRunner& pool, LinkOpener& opener) {
  // The web processes inherit these; they are set before any of them starts, and a value the
  // user set is kept.
  for (const auto& [name, value] : webProcessEnvironment()) g_setenv(name.c_str(), value.c_str(), FALSE);
  std::unique_ptr<GtkWindowHost> host(new GtkWindowHost(dispatcher, pool, opener));
  host->automation_ = options.automation;

  const std::string data = (options.dataFolder / "webview").string();
  const std::string cache = (options.dataFolder / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  if (manager == nullptr) return fail(AppError::other("the web view's data store cannot be created"));
  // The web process gives back what it can (collected JavaScript objects, decoded images and
  // font caches, freed pages) whenever it holds more than the page needs, rather than only when
  // the whole system runs short: the page is small and mostly out of sight. WebKit watches this
  // only on its own allocator, so with the web-process environment above (the C library's
  // allocator) the extension's trim stands in for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 30.0);
  host->context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                   "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  if (host->context_ == nullptr) return fail(AppError::other("the web view context cannot be created"));
  if (!options.webExtensions.empty() && std::filesystem::is_directory(options.webExtensions)) {
    webkit_web_context_set_web_extensions_directory(host->context_, options.webExtensions.c_str());
  }
  // One small page from the executable: nothing to gain from large memory caches.
  webkit_web_context_set_cache_model(host->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(host->context_, kScheme, &GtkWindowHost::onSchemeRequest, host.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(host->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(host->context_, TRUE);
    g_signal_connect(host->context_, "automation-started", G_CALLBACK(&GtkWindowHost::onAutomationStarted), host.get());
  }

  GError* error = nullptr;
  if (GBytes* png = g_resources_lookup_data("/app/vorn/icons/vorn.png", G_RESOURCE_LOOKUP_FLAGS_NONE, &error)) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(png);
    host->icon_ = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    g_bytes_unref(png);
  }
  if (error != nullptr) g_error_free(error);
  if (host->icon_ != nullptr) gtk_window_set_default_icon(host->icon_);
  return host;
}

GtkWindowHost::~GtkWindowHost() {
  // A trim's answer arriving later finds the request cancelled and this host left alone.
  g_cancellable_cancel(trims_);
  g_object_unref(trims_);
  for (auto& [label, window] : windows_) {
    if (window->trimSource != 0) g_source_remove(window->trimSource);
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    gtk_widget_destroy(window->window);
  }
  windows_.clear();
  if (icon_ != nullptr) g_object_unref(icon_);
  if (context_ != nullptr) g_object_unref(context_);
}

void GtkWindowHost::post(std::function<void()> work) {
  // Always queued, also from the main thread, so that events keep the order they were sent in.
  // The box is owned by the idle source and freed by its destroy notify.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer box) -> gboolean {
        (*static_cast<std::function<void()>*>(box))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer box) { delete static_cast<std::function<void()>*>(box); });
}

template <typename T>
T GtkWindowHost::waitFor(std::function<T()> work) {
  if (onMainThread()) return work();
  std::promise<T> promise;
  std::future<T> answer = promise.get_future();
  post([&] { promise.set_value(work()); });
  return answer.get();
}

GtkWindowHost::Window* GtkWindowHost::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ordered_json GtkWindowHost::describe() const {
  ordered_json out;
  ordered_json windows = ordered_json::object();
  for (const auto& [label, w] : windows_) {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const bool minimized = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    windows[label] = {{"visible", gtk_widget_get_visible(w->window) != FALSE},
                      {"minimized", minimized},
                      {"loadFinishedUs", w->loadFinishedUs},
                      {"statesHeld", w->statesHeld},
                      {"statesPaced", w->statesPaced},
                      {"uri", webkit_web_view_get_uri(w->view) ? webkit_web_view_get_uri(w->view) : ""}};
  }
  out["windows"] = std::move(windows);
  out["pageTrims"] = pageTrims_;
  out["tray"] = tray_ != nullptr ? tray_->describe() : ordered_json(nullptr);
  return out;
}

// --- Windows ---------------------------------------------------------------------------

Status GtkWindowHost::createOnMain(const WindowSpec& spec) {
  if (find(spec.label) != nullptr) return fail(AppError::other(fmt::format("a window labelled {} exists", spec.label)));
  auto window = std::make_unique<Window>();
  window->host = this;
  window->label = spec.label;

  GtkWindow* gw = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->window = GTK_WIDGET(gw);
  if (Status loaded = loadPage(*window); !loaded) {
    gtk_widget_destroy(window->window);
    return loaded;
  }
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  if (spec.minSize) {
    GdkGeometry hints{};
    hints.min_width = spec.minSize->first;
    hints.min_height = spec.minSize->second;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gw, spec.decorated ? TRUE : FALSE);
  gtk_window_set_keep_above(gw, spec.alwaysOnTop ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gw, spec.skipTaskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gw, spec.skipTaskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gw, spec.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(gw, spec.focus ? TRUE : FALSE);
  if (spec.position) {
    gtk_window_move(gw, spec.position->first, spec.position->second);
  } else {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  g_signal_connect(gw, "delete-event", G_CALLBACK(&GtkWindowHost::onDelete), window.get());
  g_signal_connect_after(gw, "show", G_CALLBACK(&GtkWindowHost::onShow), window.get());
  g_signal_connect_after(gw, "hide", G_CALLBACK(&GtkWindowHost::onHide), window.get());
  g_signal_connect(gw, "window-state-event", G_CALLBACK(&GtkWindowHost::onWindowState), window.get());

  gtk_widget_show_all(GTK_WIDGET(gw));
  if (spec.focus) gtk_window_present(gw);
  windows_.emplace(spec.label, std::move(window));
  return ok();
}

Status GtkWindowHost::loadPage(Window& w) {
  const bool isMain = w.label == kMainLabel;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = bridgeScript(w.label);
  const char* const allow[] = {"vorn://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kOpenLinkHandler);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kInvokeHandler).c_str(),
                   G_CALLBACK(&GtkWindowHost::onInvoke), &w);
  g_signal_connect(content, (std::string("script-message-received::") + kOpenLinkHandler).c_str(),
                   G_CALLBACK(&GtkWindowHost::onOpenLink), &w);

  // Windows share one web process: a new view is related to any view that exists.
  WebKitWebView* related = nullptr;
  for (const auto& [label, other] : windows_) {
    if (other.get() != &w && other->view != nullptr) related = other->view;
  }
  GObject* object = nullptr;
  if (related != nullptr) {
    object =
        G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr));
  } else {
    object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                   "is-controlled-by-automation", automation_ && isMain ? TRUE : FALSE, nullptr));
  }
  g_object_unref(content);
  if (object == nullptr) return fail(AppError::other("the web view cannot be created"));
  w.view = WEBKIT_WEB_VIEW(object);
  leaveOutUnusedFeatures(webkit_web_view_get_settings(w.view));
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&GtkWindowHost::onLoadChanged), &w);
  if (automation_ && isMain) {
    // The WebDriver session ends by closing its browsing context: the app ends with it.
    g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       fflush(nullptr);
                       _exit(0);
                     }),
                     nullptr);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, kPageUri);
  return ok();
}

gboolean GtkWindowHost::onDelete(GtkWidget* widget, GdkEvent*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (w->label != kMainLabel) {
    // A screenshot window is made again for the next capture; kept hidden, it would only hold
    // a page in memory.
    w->host->destroy(w->label);
    return TRUE;
  }
  // Closing only hides: the window is shown again later, through the tray, with its page as it
  // was. With no tray to bring it back, the main window is minimised
  // instead, so the desktop's task list still reaches it.
  if (!w->host->trayReachable()) {
    gtk_window_iconify(GTK_WINDOW(widget));
  } else {
    gtk_widget_hide(widget);
  }
  w->host->post(releaseFreeHeap);
  return TRUE;
}

void GtkWindowHost::onShow(GtkWidget*, gpointer window) { deliverHeld(*static_cast<Window*>(window)); }

void GtkWindowHost::onHide(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->host->schedulePageTrim(*w);
}

void GtkWindowHost::schedulePageTrim(Window& w) {
  if (w.trimSource != 0) g_source_remove(w.trimSource);
  w.trimSource = g_timeout_add_seconds(
      kPageTrimDelaySeconds,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        w->trimSource = 0;
        if (onScreen(*w)) return G_SOURCE_REMOVE;
        // Answered only where the extension is loaded; without it the message just fails.
        webkit_web_view_send_message_to_page(
            w->view, webkit_user_message_new("vorn.trim", nullptr), w->host->trims_,
            [](GObject* view, GAsyncResult* result, gpointer host) {
              WebKitUserMessage* reply =
                  webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
              if (reply == nullptr) return;
              ++static_cast<GtkWindowHost*>(host)->pageTrims_;
              g_object_unref(reply);
            },
            w->host);
        return G_SOURCE_REMOVE;
      },
      &w);
}

gboolean GtkWindowHost::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    w->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (w->iconified) {
      w->host->schedulePageTrim(*w);
    } else {
      deliverHeld(*w);
    }
  }
  return FALSE;
}

void GtkWindowHost::destroyOnMain(const std::string& label) {
  auto node = windows_.extract(label);
  if (node.empty()) return;
  Window* w = node.mapped().release();
  // Gone for every caller from here on, so the label can be created again at once; the widget
  // itself is destroyed outside whatever signal of its own page led here.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  if (w->trimSource != 0) g_source_remove(w->trimSource);
  gtk_widget_hide(w->window);
  post([w] {
    gtk_widget_destroy(w->window);
    delete w;
    releaseFreeHeap();
  });
}

bool GtkWindowHost::trayReachable() const { return tray_ != nullptr && tray_->reachable(); }

void GtkWindowHost::trayChanged() {
  // A tray that goes away would strand a hidden main window: it comes back minimised.
  Window* main = find(kMainLabel);
  if (main == nullptr || trayReachable() || gtk_widget_get_visible(main->window)) return;
  gtk_window_iconify(GTK_WINDOW(main->window));
  gtk_widget_show(main->window);
}

void GtkWindowHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  auto* w = static_cast<Window*>(window);
  // A page loading afresh has seen no state yet.
  if (event == WEBKIT_LOAD_STARTED) w->pacer.reset();
  if (event == WEBKIT_LOAD_FINISHED) {
    if (w->loadFinishedUs == 0) w->loadFinishedUs = g_get_monotonic_time();
    // The burst of allocations that made the page is behind us, and so is the reading of it.
    w->host->post([] {
      releaseFreeHeap();
      releaseEmbeddedPage();
    });
  }
}

void GtkWindowHost::showMain() {
  Window* main = find(kMainLabel);
  if (main == nullptr) return;
  GtkWindow* gw = GTK_WINDOW(main->window);
  gtk_window_deiconify(gw);
  gtk_widget_show(main->window);
  // A launch from outside carries no user timestamp; the server's time lets the window
  // manager grant the focus.
  GdkWindow* gdk = gtk_widget_get_window(main->window);
  const guint32 time = gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(gw, time);
}

void GtkWindowHost::showMainWindow() {
  post([this] { showMain(); });
}

void GtkWindowHost::hide(std::string_view label) {
  post([this, label = std::string(label)] {
    if (Window* w = find(label)) gtk_widget_hide(w->window);
  });
}

void GtkWindowHost::destroy(std::string_view label) {
  if (onMainThread()) {
    destroyOnMain(std::string(label));
  } else {
    post([this, label = std::string(label)] { destroyOnMain(label); });
  }
}

void GtkWindowHost::setTrayTooltip(std::string text) {
  post([this, text = std::move(text)] {
    if (tray_ != nullptr) tray_->setTooltip(text);
  });
}

Capability GtkWindowHost::trayCapability() {
  return waitFor<Capability>([this] {
    if (tray_ != nullptr) return tray_->capability();
    return Capability{"none", CapabilityState::Unsupported, "This desktop shows no tray icons."};
  });
}

bool GtkWindowHost::exists(std::string_view label) {
  return waitFor<bool>([this, label = std::string(label)] { return find(label) != nullptr; });
}

Status GtkWindowHost::create(const WindowSpec& spec) {
  return waitFor<Status>([this, &spec] { return createOnMain(spec); });
}

Status GtkWindowHost::show(std::string_view label, bool focus) {
  return waitFor<Status>([this, label = std::string(label), focus]() -> Status {
    Window* w = find(label);
    if (w == nullptr) return fail(AppError::other(fmt::format("no window labelled {}", label)));
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_focus_on_map(gw, focus ? TRUE : FALSE);
    gtk_widget_show(w->window);
    if (focus) gtk_window_present(gw);
    return ok();
  });
}

std::optional<MonitorGeometry> GtkWindowHost::primaryMonitor() {
  auto fromGdk = waitFor<std::optional<MonitorGeometry>>([]() -> std::optional<MonitorGeometry> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK reports logical pixels; the interface speaks physical ones with the scale beside.
    return MonitorGeometry{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                           static_cast<double>(scale)};
  });
  if (fromGdk) return fromGdk;
  // GDK on Wayland names no primary monitor; GNOME's display configuration does, and elsewhere
  // the capture back-end marks the one the compositor puts first.
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    if (auto gnome = gnome::gnomePrimaryMonitor()) return gnome;
  }
  if (fallbackDisplays_ == nullptr) return std::nullopt;
  auto monitors = fallbackDisplays_->monitors();
  if (!monitors) return std::nullopt;
  for (const MonitorRect& m : *monitors) {
    if (m.primary) {
      return MonitorGeometry{m.x, m.y, static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height), 1.0};
    }
  }
  return std::nullopt;
}

// --- Events ----------------------------------------------------------------------------

bool GtkWindowHost::onScreen(const Window& w) { return gtk_widget_get_visible(w.window) != FALSE && !w.iconified; }

void GtkWindowHost::deliverHeld(Window& w) {
  if (!w.heldState || !onScreen(w)) return;
  const std::shared_ptr<const State> state = std::move(w.heldState);
  w.heldState.reset();
  // Sent whatever it holds: the page may have missed any number of changes meanwhile.
  w.pacer.sent(state->value, g_get_monotonic_time());
  send(w, kStateEvent, state->text);
}

void GtkWindowHost::deliverState(Window& w, const std::shared_ptr<const State>& state) {
  if (!onScreen(w)) {
    // Each state is complete, so only the newest is worth keeping.
    w.heldState = state;
    ++w.statesHeld;
    return;
  }
  if (!w.pacer.admit(state->value, g_get_monotonic_time())) {
    ++w.statesPaced;
    return;
  }
  send(w, kStateEvent, state->text);
}

void GtkWindowHost::send(Window& w, const std::string& event, const std::string& payload) {
  if (!fromAppPage(w.view)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, kDispatchCall, -1, g_variant_builder_end(&builder), nullptr,
                                                 nullptr, nullptr, &finishCall, nullptr);
}

void GtkWindowHost::queue(std::optional<std::string> label, std::string_view event, const ordered_json& payload) {
  const bool isState = event == kStateEvent;
  auto message = std::make_shared<const State>(State{isState ? payload : ordered_json(), jsonText(payload)});
  post([this, label = std::move(label), event = std::string(event), isState, message] {
    for (const auto& [name, window] : windows_) {
      if (label && name != *label) continue;
      if (isState) {
        deliverState(*window, message);
      } else {
        send(*window, event, message->text);
      }
    }
  });
}

void GtkWindowHost::emit(std::string_view event, const ordered_json& payload) { queue(std::nullopt, event, payload); }

void GtkWindowHost::emitTo(std::string_view label, std::string_view event, const ordered_json& payload) {
  queue(std::string(label), event, payload);
}

// --- The page's calls ------------------------------------------------------------------

gboolean GtkWindowHost::onInvoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer window) {
  auto* w = static_cast<Window*>(window);
  GtkWindowHost* host = w->host;
  JSCContext* context = jsc_value_get_context(value);
  // Only the app's own page may run commands, not a page the view was navigated to.
  if (!fromAppPage(w->view)) {
    replyWith(reply, context, Reply::refused("commands are only accepted from the app's page"));
    return TRUE;
  }

  gchar* text = jsc_value_to_json(value, 0);
  auto call = commandCall(text != nullptr ? json::parse(text, nullptr, false) : json());
  g_free(text);
  if (!call) {
    replyWith(reply, context, Reply::refused(kNoCommandName));
    return TRUE;
  }
  json args = std::move(call->args);

  if (auto refusal = host->dispatcher_.check(call->name, args)) {
    replyWith(reply, context, Reply::refused(std::move(*refusal)));
    return TRUE;
  }
  const CommandSpec* spec = host->dispatcher_.find(call->name);
  if (spec->runsOn == RunsOn::EventLoop) {
    replyWith(reply, context, host->dispatcher_.run(*spec, args));
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  host->pool_.post([host, spec, args = std::move(args), reply, context] {
    Reply answer = host->dispatcher_.run(*spec, args);
    host->post([answer = std::move(answer), reply, context] {
      replyWith(reply, context, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
  return TRUE;
}

void GtkWindowHost::onOpenLink(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
  auto* w = static_cast<Window*>(window);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!fromAppPage(w->view) || !jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  const std::string url = raw != nullptr ? raw : "";
  g_free(raw);
  // The desktop's handler reports its own failures; the click has nothing to show.
  if (isExternalLink(url)) (void)w->host->opener_.open(url);
}

// --- Serving the page --------------------------------------------------------------------

void GtkWindowHost::onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  GBytes* bytes = nullptr;
  if (g_str_has_prefix(uri, kPageOrigin)) {
    bytes = g_resources_lookup_data(("/app/vorn/ui" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  const bool found = bytes != nullptr;
  if (!found) bytes = g_bytes_new_static("", 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (found) {
    webkit_uri_scheme_response_set_content_type(response, mimeType(path));
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- WebDriver ---------------------------------------------------------------------------

void GtkWindowHost::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vorn");
  webkit_application_info_set_version(info, 0, 5, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWindowHost::onAutomationCreateView), self);
}

WebKitWebView* GtkWindowHost::onAutomationCreateView(WebKitAutomationSession*, gpointer self) {
  Window* main = static_cast<GtkWindowHost*>(self)->find(kMainLabel);
  return main != nullptr ? main->view : nullptr;
}

}  // namespace vorn::shell
