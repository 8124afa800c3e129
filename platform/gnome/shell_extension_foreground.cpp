#include "platform/gnome/shell_extension_foreground.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace vorn::gnome {
namespace {

constexpr std::chrono::milliseconds kLimit{1000};
constexpr const char* kMechanism = "gnome-shell-extension";

std::string text(GVariant* dictionary, const char* key) {
  Variant value = lookup(dictionary, key, G_VARIANT_TYPE_STRING);
  return value ? g_variant_get_string(value.get(), nullptr) : "";
}

}  // namespace

std::optional<FocusedWindow> parseFocus(GVariant* dictionary) {
  if (dictionary == nullptr || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT) ||
      g_variant_n_children(dictionary) == 0) {
    return std::nullopt;
  }
  FocusedWindow window;
  if (Variant pid = lookup(dictionary, "pid", G_VARIANT_TYPE_UINT32)) window.pid = g_variant_get_uint32(pid.get());
  window.title = text(dictionary, "title");
  window.appId = text(dictionary, "appId");
  window.appName = text(dictionary, "appName");
  window.wmClass = text(dictionary, "wmClass");
  return window;
}

Capability extensionCapability(std::optional<double> shellState, bool exporting) {
  const std::string uuid = kShellExtensionUuid;
  if (exporting) return {kMechanism, CapabilityState::Ok, ""};
  // The shell's ExtensionState: 1 enabled, 2 disabled, 3 error, 4 out of date, 6 initialized.
  if (!shellState) {
    return {kMechanism, CapabilityState::NeedsExtension,
            "Install Vorn's GNOME Shell extension " + uuid +
                ", then log out and back in: GNOME loads a newly installed extension at the next login."};
  }
  const int state = static_cast<int>(*shellState);
  if (state == 1) {
    return {kMechanism, CapabilityState::NeedsExtension,
            "Vorn's GNOME Shell extension " + uuid + " is on but not running yet: log out and back in."};
  }
  if (state == 3 || state == 4) {
    return {kMechanism, CapabilityState::NeedsExtension,
            "The GNOME Shell extension " + uuid + " failed to start in this GNOME version; reinstall Vorn."};
  }
  return {kMechanism, CapabilityState::NeedsExtension,
          "Turn on Vorn's GNOME Shell extension in the Extensions app, or run: gnome-extensions enable " + uuid + "."};
}

Result<std::unique_ptr<ShellExtensionForeground>> ShellExtensionForeground::open() {
  ASSIGN_OR_RETURN(Connection bus, openSessionBus());
  return std::unique_ptr<ShellExtensionForeground>(new ShellExtensionForeground(std::move(bus)));
}

std::optional<FocusedWindow> ShellExtensionForeground::focusedWindow() {
  std::lock_guard lock(mutex_);
  auto reply = call(bus_.get(), kShellExtensionBusName, kShellExtensionPath, kShellExtensionInterface, "GetFocus",
                    nullptr, G_VARIANT_TYPE("(a{sv})"), kLimit);
  if (!reply) return std::nullopt;
  Variant dictionary(g_variant_get_child_value(reply->get(), 0));
  return parseFocus(dictionary.get());
}

std::optional<ForegroundOwner> ShellExtensionForeground::foregroundOwner() {
  auto window = focusedWindow();
  if (!window || window->pid == 0) return std::nullopt;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(window->pid) + "/exe", error);
  if (error) return std::nullopt;
  return ForegroundOwner{exe.string(), window->appName.empty() ? window->wmClass : window->appName};
}

Capability ShellExtensionForeground::capability() {
  std::lock_guard lock(mutex_);
  if (nameHasOwner(bus_.get(), kShellExtensionBusName)) return extensionCapability(std::nullopt, true);
  auto reply = call(bus_.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                    g_variant_new("(s)", kShellExtensionUuid), G_VARIANT_TYPE("(a{sv})"), kLimit);
  if (!reply) return {kMechanism, CapabilityState::Unsupported, "GNOME Shell is not running."};
  Variant info(g_variant_get_child_value(reply->get(), 0));
  Variant state = lookup(info.get(), "state", G_VARIANT_TYPE_DOUBLE);
  return extensionCapability(state ? std::optional<double>(g_variant_get_double(state.get())) : std::nullopt, false);
}

}  // namespace vorn::gnome
