#pragma once

// The services the core needs from the operating system. Each is a small abstract class,
// injected by reference at construction; platform/linux has the real implementations and
// platform/fake deterministic ones for tests. No X11, GTK or libsecret header is included
// by the core: only this file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "core/base/result.h"

namespace vorn {

// How far a platform service works on this desktop. Every service answers this at any time, so
// the user can be told why something the company asks for is not recorded.
enum class CapabilityState {
  Ok,
  // The desktop can do it once the user allows it (a button in the UI asks, from a click only).
  NeedsGrant,
  // The desktop can do it with an extension or add-on that is not installed or not enabled.
  NeedsExtension,
  // The user or the desktop refused it.
  Denied,
  // This desktop offers no way to do it.
  Unsupported,
};

// The wire names: "ok", "needs_grant", "needs_extension", "denied", "unsupported".
constexpr std::string_view capabilityStateName(CapabilityState state) {
  switch (state) {
    case CapabilityState::Ok: return "ok";
    case CapabilityState::NeedsGrant: return "needs_grant";
    case CapabilityState::NeedsExtension: return "needs_extension";
    case CapabilityState::Denied: return "denied";
    case CapabilityState::Unsupported: return "unsupported";
  }
  return "unsupported";
}

struct Capability {
  // Short name of what the back-end uses, e.g. "x11-screensaver"; "none" when nothing.
  std::string mechanism;
  CapabilityState state = CapabilityState::Unsupported;
  // One short sentence for the user when the state is not Ok; may be empty.
  std::string detail;

  friend bool operator==(const Capability&, const Capability&) = default;
};

// Keyboard and mouse activity of the user's desktop session.
class InputProbe {
 public:
  virtual ~InputProbe() = default;
  // Milliseconds since the last keyboard or mouse input anywhere in the session; absent when
  // the system cannot tell (which counts as activity).
  virtual std::optional<std::uint32_t> idleMilliseconds() = 0;
  // Cursor position in screen coordinates; absent when it cannot be read.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() = 0;
  // Whether idle time can be measured here.
  virtual Capability capability() = 0;
};

// The owner of the window in front.
struct ForegroundOwner {
  // Path of the executable of the process that owns the foreground window.
  std::string executablePath;
  // The application's display name; may be empty.
  std::string displayName;
};

class ForegroundApp {
 public:
  virtual ~ForegroundApp() = default;
  // Absent when there is no foreground window or any query fails.
  virtual std::optional<ForegroundOwner> foregroundOwner() = 0;
  // Whether the application in front can be told here.
  virtual Capability capability() = 0;
};

// One monitor in the system's enumeration order, in physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  std::string name;
};

// A grabbed picture: rows top to bottom, 4 bytes per pixel in memory order B, G, R, X
// (the fourth byte is padding), `stride` bytes per row.
struct PixelBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> bgrx;
};

class Displays {
 public:
  virtual ~Displays() = default;
  virtual Result<std::vector<MonitorRect>> monitors() = 0;
  // Copies the monitor's rectangle of the desktop.
  virtual Result<PixelBuffer> grab(const MonitorRect& monitor) = 0;
  // Whether every monitor can be captured here without asking the user.
  virtual Capability capability() = 0;
  // Asks the user for permission to capture, when the state is NeedsGrant. Only ever called
  // from the user's own click, never from a timer; may show the desktop's dialog and block
  // until it is answered or times out.
  virtual Status requestGrant() = 0;
};

// Secrets kept by the desktop's credential store. Failures are Keychain errors.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Absent when no entry has this service and user.
  virtual Result<std::optional<std::string>> get(std::string_view service, std::string_view user) = 0;
  // Creates or replaces the entry.
  virtual Status set(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // True when an entry was removed, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

struct Notification {
  std::string title;
  std::string body;
  // Ask for the desktop's default notification sound.
  bool sound = false;
};

// System notifications; callers ignore failures.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status notify(const Notification& notification) = 0;
  // Whether the desktop shows notifications.
  virtual Capability capability() = 0;
};

// Hands a link to the desktop's default handler.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual Status open(std::string_view url) = 0;
};

// A window the core asks the shell to create. Sizes and positions are logical pixels.
struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> minSize;
  // Absent: centred on the screen.
  std::optional<std::pair<int, int>> position;
  bool resizable = true;
  bool decorated = true;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  // Whether the window (and its page) takes the keyboard focus when it appears.
  bool focus = true;
};

// The primary monitor as the window system sees it: position and size in physical pixels.
struct MonitorGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};

// Windows by label, events to their pages and the tray tooltip.
//
// Threading: may be called from any thread. The fire-and-forget calls (emit, emitTo,
// showMainWindow, hide, setTrayTooltip) only queue work for the shell's event loop and may be
// made while holding the tracker lock. The waiting calls (exists, create, show, primaryMonitor)
// block until the event loop has answered, so they must never be made while holding the
// tracker lock (the event loop may be waiting for it).
// The event that carries the whole state to the pages. A window that is not on screen is not
// sent it: the shell keeps the latest one and hands it over first when the window is shown.
inline constexpr const char* kStateEvent = "tracker://state";

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Sends an event with a JSON payload to every window's page (see kStateEvent).
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Sends an event to the window with this label, if it exists.
  virtual void emitTo(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Un-minimises, shows and focuses the window "main", if it exists.
  virtual void showMainWindow() = 0;
  // Hides the window with this label, if it exists.
  virtual void hide(std::string_view label) = 0;
  // Destroys the window with this label and its page, if it exists.
  virtual void destroy(std::string_view label) = 0;
  // Replaces the tray icon's tooltip, if the tray exists.
  virtual void setTrayTooltip(std::string text) = 0;

  virtual bool exists(std::string_view label) = 0;
  // Creates and shows a window loading the UI page; fails with the window system's message.
  virtual Status create(const WindowSpec& spec) = 0;
  // Shows an existing window, focusing it when asked.
  virtual Status show(std::string_view label, bool focus) = 0;
  virtual std::optional<MonitorGeometry> primaryMonitor() = 0;
  // Whether a tray icon can be shown on this desktop.
  virtual Capability trayCapability() = 0;
};

// The system's word that the machine is about to sleep (suspend, hibernate, a closed lid) or
// has just woken up.
//
// Threading: the back-end says on which thread `onChange` runs (the Linux one: the GLib main
// context that was the thread default when `watch` was called).
class SleepMonitor {
 public:
  virtual ~SleepMonitor() = default;
  // `onChange(true)` before the machine sleeps, `onChange(false)` once it is awake again. One
  // watcher; a later call replaces it. A back-end without a source of the signal never calls it.
  virtual void watch(std::function<void(bool sleeping)> onChange) = 0;
};

// Runs work off the caller's thread: background commands, captures and review timers.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual void postDelayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace vorn
