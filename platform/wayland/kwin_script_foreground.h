#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vorn {

// What KWin reports about the active window.
struct KWinWindow {
  std::int64_t pid = 0;
  std::string caption;
  std::string resourceClass;
  std::string desktopFileName;
};

// The application in front under KDE Plasma: a small KWin script, loaded over D-Bus at start and
// unloaded when this object goes, calls a D-Bus object of ours each time a window is activated.
// KWin lets any program of the session load scripts, without a prompt.
//
// Threading: any thread. The calls from KWin arrive on a thread of its own.
class KWinScriptForeground final : public ForegroundApp {
 public:
  // Fails without a session bus, without KWin on it, or when the script cannot be loaded.
  static Result<std::unique_ptr<KWinScriptForeground>> open();
  ~KWinScriptForeground() override;

  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;
  // The window KWin last reported active; absent when none is.
  std::optional<KWinWindow> activeWindow();

 private:
  struct Impl;
  explicit KWinScriptForeground(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
