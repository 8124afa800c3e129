#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn {

// The application in front: the EWMH active window (or, lacking a process id there, the
// window with the input focus and its ancestors), its _NET_WM_PID, the executable behind
// /proc/PID/exe, and a display name from the application's desktop entry, else the class
// part of WM_CLASS, else the executable's name without its extension.
//
// Threading: any thread; calls are serialised by an internal lock. Desktop entries are looked
// up once per executable and cached.
class X11ForegroundApp final : public ForegroundApp {
 public:
  static Result<std::unique_ptr<X11ForegroundApp>> open(const std::string& displayName = {});
  ~X11ForegroundApp() override;

  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;

 private:
  struct Impl;
  explicit X11ForegroundApp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The name of the desktop entry whose Exec or TryExec resolves to `executable`, else one whose
// StartupWMClass equals `wmClass`; absent when none does.
std::optional<std::string> desktopEntryName(const std::string& executable, const std::string& wmClass);

}  // namespace vorn
