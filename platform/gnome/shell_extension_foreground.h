#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gnome/gnome_bus.h"
#include "platform/platform.h"

namespace vorn::gnome {

// Vorn's GNOME Shell extension (data/gnome-shell-extension/): its UUID and what it exports.
inline constexpr const char* kShellExtensionUuid = "vorn-shell@vorn.app";
inline constexpr const char* kShellExtensionBusName = "app.vorn.desktop.Shell";
inline constexpr const char* kShellExtensionPath = "/app/vorn/desktop/Shell";
inline constexpr const char* kShellExtensionInterface = "app.vorn.desktop.Shell1";

// The focused window as the extension reports it.
struct FocusedWindow {
  std::uint32_t pid = 0;
  std::string title;
  std::string appId;
  std::string appName;
  std::string wmClass;
};

// Reads GetFocus's a{sv} answer (or FocusChanged's argument); absent for an empty dictionary
// (no window has the focus).
std::optional<FocusedWindow> parseFocus(GVariant* dictionary);

// The extension's state as org.gnome.Shell.Extensions.GetExtensionInfo tells it (its "state"
// member; absent when the shell does not know the UUID) turned into the user's capability.
Capability extensionCapability(std::optional<double> shellState, bool exporting);

// The application in front on GNOME, asked of Vorn's shell extension on each call.
//
// Threading: any thread; calls take turns on the back-end's own connection.
class ShellExtensionForeground final : public ForegroundApp {
 public:
  static Result<std::unique_ptr<ShellExtensionForeground>> open();

  // The executable from /proc/PID/exe, the application's name (its window class when the shell
  // knows no application for it).
  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;

  // The extension's full answer; absent when it does not run or no window has the focus.
  std::optional<FocusedWindow> focusedWindow();

 private:
  explicit ShellExtensionForeground(Connection bus) : bus_(std::move(bus)) {}

  std::mutex mutex_;
  Connection bus_;
};

}  // namespace vorn::gnome
