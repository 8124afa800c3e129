#include "platform/wayland/kwin_script_foreground.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/application_names.h"

namespace vorn {

namespace {

constexpr char kObjectPath[] = "/app/vorn/desktop/Foreground";
constexpr char kInterface[] = "app.vorn.desktop.Foreground";

constexpr char kIntrospection[] =
    "<node><interface name='app.vorn.desktop.Foreground'>"
    "<method name='Activated'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Plasma 5 calls them clients, Plasma 6 windows. Every value is passed as text, so the D-Bus
// signature does not depend on how the script engine types numbers.
constexpr char kScript[] = R"js(
function report(w) {
  callDBus("{service}", "{path}", "{interface}", "Activated",
           w ? String(w.pid) : "0", w ? String(w.caption) : "",
           w ? String(w.resourceClass) : "", w ? String(w.desktopFileName || "") : "");
}
var activated = workspace.windowActivated || workspace.clientActivated;
activated.connect(report);
report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
)js";

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string takeError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

VariantPtr callKWin(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
                    const GVariantType* replyType, std::string* errorText) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", path, interface, method, args, replyType,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply && errorText)
    *errorText = takeError(error);
  else if (error)
    g_error_free(error);
  return VariantPtr(reply);
}

}  // namespace

struct KWinScriptForeground::Impl {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus;
  std::string pluginName;
  std::filesystem::path scriptFile;
  bool loaded = false;

  // The thread that receives KWin's calls, on a main context of its own.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  guint registration = 0;
  std::thread thread;

  std::mutex mutex;
  std::optional<KWinWindow> active;
  ApplicationNames names;

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "Activated") == 0) {
      const gchar *pid = nullptr, *caption = nullptr, *cls = nullptr, *desktopFile = nullptr;
      g_variant_get(parameters, "(&s&s&s&s)", &pid, &caption, &cls, &desktopFile);
      KWinWindow w{std::strtoll(pid, nullptr, 10), caption, cls, desktopFile};
      std::lock_guard lock(self->mutex);
      if (w.pid > 0) {
        self->active = std::move(w);
      } else {
        self->active.reset();
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  ~Impl() {
    if (loaded) {
      callKWin(bus.get(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
               g_variant_new("(s)", pluginName.c_str()), nullptr, nullptr);
    }
    if (loop) {
      g_main_loop_quit(loop);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (registration) g_dbus_connection_unregister_object(bus.get(), registration);
    if (context) g_main_context_unref(context);
    if (!scriptFile.empty()) {
      std::error_code ec;
      std::filesystem::remove(scriptFile, ec);
    }
  }
};

KWinScriptForeground::KWinScriptForeground(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KWinScriptForeground::~KWinScriptForeground() = default;

Result<std::unique_ptr<KWinScriptForeground>> KWinScriptForeground::open() {
  auto impl = std::make_unique<Impl>();
  GError* error = nullptr;
  // A connection of our own: KWin's calls reach it whatever the process does with the shared one.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(AppError::other(fmt::format("no session bus: {}", takeError(error))));
  impl->bus.reset(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  if (!impl->bus) return fail(AppError::other(fmt::format("no session bus: {}", takeError(error))));
  GDBusConnection* bus = impl->bus.get();

  std::string failure;
  auto scripting = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                            g_variant_new("(s)", "vorn-foreground"), G_VARIANT_TYPE("(b)"), &failure);
  if (!scripting) return fail(AppError::other(fmt::format("KWin scripting is not available: {}", failure)));

  // KWin calls back the connection's unique name, which no other program can take over.
  const std::string service = g_dbus_connection_get_unique_name(bus);
  impl->pluginName = fmt::format("vorn-foreground-{}", getpid());

  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{Impl::onCall, nullptr, nullptr, {}};
  g_main_context_push_thread_default(impl->context);
  impl->registration =
      g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &vtable, impl.get(), nullptr, &error);
  g_main_context_pop_thread_default(impl->context);
  g_dbus_node_info_unref(node);
  if (!impl->registration) return fail(AppError::other(fmt::format("cannot export to D-Bus: {}", takeError(error))));
  impl->thread = std::thread([context = impl->context, loop = impl->loop] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });

  // The script lives in the user's runtime folder, readable by the user alone, only while loaded.
  const char* runtime = g_get_user_runtime_dir();
  impl->scriptFile = std::filesystem::path(runtime) / fmt::format("vorn-foreground-{}.js", getpid());
  {
    std::ofstream out(impl->scriptFile, std::ios::trunc);
    std::string text = kScript;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{service}", service},
                              {"{path}", kObjectPath},
                              {"{interface}", kInterface}}) {
      text.replace(text.find(key), key.size(), value);
    }
    out << text;
    if (!out) return fail(AppError::other("cannot write the KWin script"));
  }
  auto id = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                     g_variant_new("(ss)", impl->scriptFile.c_str(), impl->pluginName.c_str()), G_VARIANT_TYPE("(i)"),
                     &failure);
  if (!id) return fail(AppError::other(fmt::format("KWin did not load the script: {}", failure)));
  std::int32_t scriptId = -1;
  g_variant_get(id.get(), "(i)", &scriptId);
  if (scriptId < 0) return fail(AppError::other("KWin did not load the script"));
  impl->loaded = true;
  // Plasma 6 names the script object /Scripting/Script<id>, Plasma 5 /<id>.
  const std::string paths[] = {fmt::format("/Scripting/Script{}", scriptId), fmt::format("/{}", scriptId)};
  bool started = false;
  for (const auto& path : paths) {
    if (callKWin(bus, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr, &failure)) {
      started = true;
      break;
    }
  }
  if (!started) return fail(AppError::other(fmt::format("KWin did not run the script: {}", failure)));
  return std::unique_ptr<KWinScriptForeground>(new KWinScriptForeground(std::move(impl)));
}

std::optional<KWinWindow> KWinScriptForeground::activeWindow() {
  std::lock_guard lock(impl_->mutex);
  return impl_->active;
}

std::optional<ForegroundOwner> KWinScriptForeground::foregroundOwner() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->active) return std::nullopt;
  auto exe = processExecutable(static_cast<pid_t>(impl_->active->pid));
  if (!exe) return std::nullopt;
  std::string name = impl_->names.displayName(*exe, impl_->active->resourceClass);
  return ForegroundOwner{std::move(*exe), std::move(name)};
}

Capability KWinScriptForeground::capability() { return {"kwin-script", CapabilityState::Ok, ""}; }

}  // namespace vorn
