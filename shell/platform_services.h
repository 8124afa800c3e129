#pragma once

// The platform services of this run, chosen once at start-up by probing what the desktop
// session offers (an X display that opens, names on the session bus, ...), never by the
// desktop's name. A service the session cannot provide gets a back-end that says so, so
// start-up never fails for want of one.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn::shell {

// What a probe may look at. Read from the environment once; a test can describe another
// session.
struct SessionInfo {
  // $DISPLAY; empty when there is no X display to try.
  std::string x11Display;
  // $WAYLAND_DISPLAY; empty outside a Wayland session.
  std::string waylandDisplay;
  // $SWAYSOCK: sway's IPC socket; empty under any other compositor.
  std::string swaySocket;
  // Where back-ends keep what the user granted (resolved, maybe not created yet); empty when
  // it cannot be resolved.
  std::filesystem::path dataFolder;

  static SessionInfo fromEnvironment();
};

struct PlatformServices {
  std::unique_ptr<InputProbe> input;
  std::unique_ptr<ForegroundApp> foreground;
  std::unique_ptr<Displays> displays;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<CredentialStore> credentials;
};

// Every member is set. Call after GTK is initialised (libnotify and D-Bus probes share its
// main context) and before any window shows a capture or a notification.
PlatformServices choosePlatformServices(const SessionInfo& session);

}  // namespace vorn::shell
