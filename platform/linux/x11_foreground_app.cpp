#include "platform/linux/x11_foreground_app.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

// Xlib defines macros (Status, Bool, None) that clash with the core's names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/linux/x11_support.h"

namespace vorn {

namespace {

using x11::XFreer;
struct GFreer {
  void operator()(gchar* p) const { g_free(p); }
};
struct AppListFreer {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

std::optional<std::filesystem::path> resolveProgram(const char* program) {
  if (!program || !*program) return std::nullopt;
  std::unique_ptr<gchar, GFreer> found(g_find_program_in_path(program));
  if (!found) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(found.get(), ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

std::optional<std::string> desktopEntryName(const std::string& executable, const std::string& wmClass) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(executable, ec);
  std::unique_ptr<GList, AppListFreer> apps(g_app_info_get_all());
  std::optional<std::string> byClass;
  for (GList* l = apps.get(); l; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    const char* name = g_app_info_get_name(G_APP_INFO(info));
    if (!name) continue;
    if (!ec) {
      if (resolveProgram(g_app_info_get_executable(G_APP_INFO(info))) == target) return std::string(name);
      std::unique_ptr<gchar, GFreer> tryExec(g_desktop_app_info_get_string(info, "TryExec"));
      if (tryExec && resolveProgram(tryExec.get()) == target) return std::string(name);
    }
    const char* startupClass = g_desktop_app_info_get_startup_wm_class(info);
    if (!byClass && startupClass && !wmClass.empty() && wmClass == startupClass) byClass = name;
  }
  return byClass;
}

struct X11ForegroundApp::Impl {
  std::mutex mutex;
  // Declared before the display, so the connection closes (and stops reporting) first.
  x11::ErrorRecord errors;
  x11::DisplayPtr display;
  Atom activeWindow = 0;
  Atom wmPid = 0;
  Capability capability{"x11-ewmh", CapabilityState::Ok, ""};
  // Desktop entry names by executable path; absent entries are remembered too.
  std::map<std::string, std::optional<std::string>> entryNames;

  // One 32-bit item of a window property, if the window has it with that type.
  std::optional<unsigned long> cardinal(Window w, Atom property, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    errors.failed = false;
    const int rc =
        XGetWindowProperty(display.get(), w, property, 0, 1, False, type, &actualType, &format, &count, &after, &data);
    std::unique_ptr<unsigned char, XFreer> owned(data);
    if (rc != Success || errors.failed || actualType != type || format != 32 || count < 1 || !data) return std::nullopt;
    return *reinterpret_cast<unsigned long*>(data);
  }

  Window parentOf(Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    errors.failed = false;
    const int rc = XQueryTree(display.get(), w, &root, &parent, &children, &n);
    std::unique_ptr<Window, XFreer> owned(children);
    if (!rc || errors.failed || parent == root) return 0;
    return parent;
  }

  // The window itself or its nearest ancestor that names its process.
  std::optional<std::pair<Window, pid_t>> ownerOf(Window w) {
    for (int depth = 0; w != 0 && depth < 16; ++depth) {
      if (auto pid = cardinal(w, wmPid, XA_CARDINAL); pid && *pid > 0) {
        return std::make_pair(w, static_cast<pid_t>(*pid));
      }
      w = parentOf(w);
    }
    return std::nullopt;
  }

  std::string windowClass(Window w) {
    XClassHint hint{nullptr, nullptr};
    errors.failed = false;
    const int rc = XGetClassHint(display.get(), w, &hint);
    std::unique_ptr<char, XFreer> name(hint.res_name), cls(hint.res_class);
    if (!rc || errors.failed || !hint.res_class) return {};
    return hint.res_class;
  }
};

X11ForegroundApp::X11ForegroundApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11ForegroundApp::~X11ForegroundApp() = default;

Result<std::unique_ptr<X11ForegroundApp>> X11ForegroundApp::open(const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  ASSIGN_OR_RETURN(impl->display, x11::openDisplay(displayName, &impl->errors));
  impl->activeWindow = XInternAtom(impl->display.get(), "_NET_ACTIVE_WINDOW", False);
  impl->wmPid = XInternAtom(impl->display.get(), "_NET_WM_PID", False);
  // Inside a Wayland session (XWayland) the X server knows only its own clients: while a
  // Wayland window is in front the active window is none, so the answer would mostly be "no
  // application" instead of the real one.
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(impl->display.get(), "XWAYLAND", &opcode, &event, &error)) {
    impl->capability = {"x11-ewmh", CapabilityState::Unsupported,
                        "The application in front cannot be seen on this Wayland desktop through X11."};
  }
  return std::unique_ptr<X11ForegroundApp>(new X11ForegroundApp(std::move(impl)));
}

std::optional<ForegroundOwner> X11ForegroundApp::foregroundOwner() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display.get();
  const Window root = DefaultRootWindow(d);

  std::optional<std::pair<Window, pid_t>> owner;
  if (auto active = impl_->cardinal(root, impl_->activeWindow, XA_WINDOW); active && *active != 0) {
    owner = impl_->ownerOf(static_cast<Window>(*active));
  }
  if (!owner) {
    // A window that does not name its process (a wrapper, a frame, no window manager): the
    // window holding the input focus, or one of its ancestors, usually does.
    Window focus = 0;
    int revert = 0;
    impl_->errors.failed = false;
    XGetInputFocus(d, &focus, &revert);
    if (!impl_->errors.failed && focus != 0 && focus != PointerRoot && focus != root) owner = impl_->ownerOf(focus);
  }
  if (!owner) return std::nullopt;

  std::error_code ec;
  auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", owner->second), ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string path = exe.string();
  // The executable was replaced on disk (an update) while the process runs.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());

  const std::string wmClass = impl_->windowClass(owner->first);
  auto cached = impl_->entryNames.find(path);
  if (cached == impl_->entryNames.end()) {
    cached = impl_->entryNames.emplace(path, desktopEntryName(path, wmClass)).first;
  }
  std::string displayName;
  if (cached->second) {
    displayName = *cached->second;
  } else if (!wmClass.empty()) {
    displayName = wmClass;
  } else {
    displayName = std::filesystem::path(path).stem().string();
  }
  return ForegroundOwner{std::move(path), std::move(displayName)};
}

Capability X11ForegroundApp::capability() {
  std::lock_guard lock(impl_->mutex);
  return impl_->capability;
}

}  // namespace vorn
