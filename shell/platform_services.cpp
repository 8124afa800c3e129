#include "shell/platform_services.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend_choice.h"
#include "platform/gnome/mutter_idle_probe.h"
#include "platform/gnome/portal_screencast_displays.h"
#include "platform/gnome/shell_extension_foreground.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/secret_credential_store.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/x11_displays.h"
#include "platform/linux/x11_foreground_app.h"
#include "platform/linux/x11_input_probe.h"
#include "platform/unsupported.h"
#include "platform/wayland/foreign_toplevel_foreground.h"
#include "platform/wayland/kwin_screenshot_displays.h"
#include "platform/wayland/kwin_script_foreground.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_idle_probe.h"
#include "platform/wayland/wlr_screencopy_displays.h"
#include "shell/data_folder.h"

namespace vorn::shell {
namespace {

// The back-end when it opened; null (this session does not offer its mechanism) otherwise.
template <class Service, class Backend>
std::unique_ptr<Service> opened(Result<std::unique_ptr<Backend>> backend) {
  if (!backend) return nullptr;
  return std::move(*backend);
}

// One probe per mechanism: null when the session does not offer it. Nothing X11 is opened
// without an X display to open, nothing Wayland outside a Wayland session.

std::unique_ptr<InputProbe> probeX11Idle(const SessionInfo& session) {
  if (session.x11Display.empty()) return nullptr;
  return opened<InputProbe>(X11InputProbe::open(session.x11Display));
}

std::unique_ptr<ForegroundApp> probeX11Foreground(const SessionInfo& session) {
  if (session.x11Display.empty()) return nullptr;
  return opened<ForegroundApp>(X11ForegroundApp::open(session.x11Display));
}

std::unique_ptr<Displays> probeX11Capture(const SessionInfo& session) {
  if (session.x11Display.empty()) return nullptr;
  return opened<Displays>(X11Displays::open(session.x11Display.c_str()));
}

std::unique_ptr<InputProbe> probeWaylandIdle(const SessionInfo& session) {
  if (session.waylandDisplay.empty()) return nullptr;
  return opened<InputProbe>(WaylandIdleProbe::open(session.waylandDisplay));
}

std::unique_ptr<ForegroundApp> probeSwayForeground(const SessionInfo& session) {
  if (session.waylandDisplay.empty() || session.swaySocket.empty()) return nullptr;
  return opened<ForegroundApp>(SwayForegroundApp::open(session.swaySocket));
}

std::unique_ptr<ForegroundApp> probeWlrForeground(const SessionInfo& session) {
  if (session.waylandDisplay.empty()) return nullptr;
  return opened<ForegroundApp>(ForeignToplevelForeground::open(session.waylandDisplay));
}

std::unique_ptr<ForegroundApp> probeKWinForeground(const SessionInfo& session) {
  if (session.waylandDisplay.empty()) return nullptr;
  return opened<ForegroundApp>(KWinScriptForeground::open());
}

// Kept even without KDE's grant, so its capability tells the user what is missing.
std::unique_ptr<Displays> probeKWinScreenShot(const SessionInfo& session) {
  if (session.waylandDisplay.empty()) return nullptr;
  return opened<Displays>(KWinScreenShotDisplays::open(session.waylandDisplay));
}

std::unique_ptr<Displays> probeWlrScreencopy(const SessionInfo& session) {
  if (session.waylandDisplay.empty()) return nullptr;
  // sway has no primary output; the focused one is where the user looks.
  auto displays = WlrScreencopyDisplays::open(
      session.waylandDisplay, session.swaySocket.empty() ? nullptr : swayFocusedOutputOf(session.swaySocket));
  if (!displays || (*displays)->capability().state != CapabilityState::Ok) return nullptr;
  return std::move(*displays);
}

// GNOME on Wayland, told by mutter's and the shell's names on the session bus. Under GNOME on
// X11 the X11 back-ends see everything without an extension or a grant, so they stay first.

std::unique_ptr<InputProbe> probeMutterIdle(const SessionInfo& session) {
  if (session.waylandDisplay.empty() || !sessionBusOffers("org.gnome.Mutter.IdleMonitor")) return nullptr;
  auto probe = gnome::MutterIdleProbe::open();
  return probe ? std::move(*probe) : nullptr;
}

// Chosen with or without Vorn's extension running: without it, it says how to turn it on.
std::unique_ptr<ForegroundApp> probeGnomeShellForeground(const SessionInfo& session) {
  if (session.waylandDisplay.empty() || !sessionBusOffers("org.gnome.Shell")) return nullptr;
  auto foreground = gnome::ShellExtensionForeground::open();
  return foreground ? std::move(*foreground) : nullptr;
}

std::unique_ptr<Displays> probeGnomeScreenCast(const SessionInfo& session) {
  if (session.waylandDisplay.empty() || session.dataFolder.empty() ||
      !sessionBusOffers("org.gnome.Mutter.DisplayConfig")) {
    return nullptr;
  }
  gnome::PortalScreenCastDisplays::Options options;
  options.grantFile = session.dataFolder / "screencast-grant.json";
  auto displays = gnome::PortalScreenCastDisplays::open(std::move(options));
  return displays ? std::move(*displays) : nullptr;
}

// libnotify needs only a session bus; whether a notification daemon answers there is the
// notifier's own capability.
std::unique_ptr<Notifier> probeLibnotify(const SessionInfo&) { return std::make_unique<LibnotifyNotifier>(); }

std::unique_ptr<CredentialStore> probeSecretService(const SessionInfo&) {
  if (!sessionBusOffers("org.freedesktop.secrets")) return nullptr;
  return std::make_unique<SecretCredentialStore>();
}

// Binds a probe to the session, in the form firstWorking takes.
template <class Service>
BackendProbe<Service> with(std::unique_ptr<Service> (*probe)(const SessionInfo&), const SessionInfo& session) {
  return [probe, &session] { return probe(session); };
}

template <class Service, class Fallback>
std::unique_ptr<Service> orElse(std::unique_ptr<Service> chosen, Capability why) {
  if (chosen) return chosen;
  return std::make_unique<Fallback>(std::move(why));
}

}  // namespace

SessionInfo SessionInfo::fromEnvironment() {
  SessionInfo session;
  if (const char* x = std::getenv("DISPLAY")) session.x11Display = x;
  if (const char* w = std::getenv("WAYLAND_DISPLAY")) session.waylandDisplay = w;
  if (const char* s = std::getenv("SWAYSOCK")) session.swaySocket = s;
  if (auto folder = resolveDataFolder()) session.dataFolder = *folder;
  return session;
}

// Each service's probes run in order of preference; the first back-end that works wins (see
// firstWorking). A desktop-specific back-end goes before the X11 one, which on a Wayland
// desktop (through XWayland) sees only part of the session.
PlatformServices choosePlatformServices(const SessionInfo& session) {
  PlatformServices services;

  services.input = orElse<InputProbe, UnsupportedInputProbe>(
      firstWorking<InputProbe>(
          {with(probeMutterIdle, session), with(probeWaylandIdle, session), with(probeX11Idle, session)}),
      unsupportedCapability("none", "Idle time cannot be measured on this desktop."));

  services.foreground = orElse<ForegroundApp, UnsupportedForegroundApp>(
      firstWorking<ForegroundApp>({with(probeGnomeShellForeground, session), with(probeSwayForeground, session),
                                   with(probeWlrForeground, session), with(probeKWinForeground, session),
                                   with(probeX11Foreground, session)}),
      unsupportedCapability("none", "The application in front cannot be seen on this desktop."));

  services.displays = orElse<Displays, UnsupportedDisplays>(
      firstWorking<Displays>({with(probeGnomeScreenCast, session), with(probeWlrScreencopy, session),
                              with(probeKWinScreenShot, session), with(probeX11Capture, session)}),
      unsupportedCapability("none", "The screen cannot be captured on this desktop."));

  services.notifier =
      orElse<Notifier, UnsupportedNotifier>(firstWorking<Notifier>({with(probeLibnotify, session)}),
                                            unsupportedCapability("none", "This desktop shows no notifications."));

  services.credentials = probeSecretService(session);
  if (!services.credentials) {
    services.credentials = std::make_unique<UnsupportedCredentialStore>(
        "No credential store (Secret Service) is running on this desktop.");
  }
  return services;
}

}  // namespace vorn::shell
