// Start-up's choice of platform services against real sessions. The X servers come from
// with_two_x_servers.sh, XWayland from with_sway.sh --xwayland.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/unsupported.h"
#include "shell/platform_services.h"

namespace vorn::shell {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Expected {
  std::string mechanism;
  CapabilityState state;
};

void expectCapability(const Capability& actual, const Expected& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.mechanism, expected.mechanism);
  EXPECT_EQ(capabilityStateName(actual.state), capabilityStateName(expected.state)) << actual.detail;
  if (actual.state != CapabilityState::Ok) {
    EXPECT_FALSE(actual.detail.empty()) << "the user is told why";
  }
}

// An X11 session and nothing else.
SessionInfo onX11(std::string display) {
  SessionInfo session;
  session.x11Display = std::move(display);
  return session;
}

TEST(X11Session, AnXServerWithItsExtensionsGetsTheX11BackEnds) {
  ASSERT_FALSE(env("VORN_TEST_X_FULL").empty()) << "run under with_two_x_servers.sh";
  PlatformServices services = choosePlatformServices(onX11(env("VORN_TEST_X_FULL")));
  expectCapability(services.input->capability(), {"x11-screensaver", CapabilityState::Ok}, "idle");
  expectCapability(services.foreground->capability(), {"x11-ewmh", CapabilityState::Ok}, "apps");
  expectCapability(services.displays->capability(), {"x11-root-window", CapabilityState::Ok}, "screenshots");
  EXPECT_TRUE(services.input->idleMilliseconds().has_value());
  auto monitors = services.displays->monitors();
  ASSERT_TRUE(monitors) << monitors.error().message();
  ASSERT_FALSE(monitors->empty());
  EXPECT_TRUE(services.displays->grab(monitors->front()));
}

TEST(X11Session, WithoutTheScreenSaverExtensionIdleIsUnsupportedAndTheRestWorks) {
  ASSERT_FALSE(env("VORN_TEST_X_BARE").empty()) << "run under with_two_x_servers.sh";
  PlatformServices services = choosePlatformServices(onX11(env("VORN_TEST_X_BARE")));
  expectCapability(services.input->capability(), {"x11-screensaver", CapabilityState::Unsupported}, "idle");
  EXPECT_EQ(services.input->idleMilliseconds(), std::nullopt) << "unknown, never 0";
  expectCapability(services.foreground->capability(), {"x11-ewmh", CapabilityState::Ok}, "apps");
  expectCapability(services.displays->capability(), {"x11-root-window", CapabilityState::Ok}, "screenshots");
}

// No X display to open and no session bus: every service still exists and says so.
TEST(NoDisplay, EveryServiceExistsAndSaysWhatIsMissing) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus", 1);
  PlatformServices services = choosePlatformServices(SessionInfo{});
  expectCapability(services.input->capability(), {"none", CapabilityState::Unsupported}, "idle");
  expectCapability(services.foreground->capability(), {"none", CapabilityState::Unsupported}, "apps");
  expectCapability(services.displays->capability(), {"none", CapabilityState::Unsupported}, "screenshots");
  expectCapability(services.notifier->capability(), {"libnotify", CapabilityState::Unsupported}, "notifications");
  EXPECT_EQ(services.input->idleMilliseconds(), std::nullopt);
  EXPECT_FALSE(services.displays->monitors());
  EXPECT_FALSE(services.notifier->notify(Notification{"t", "b", false}));
  // No credential store: no key is found and none can be stored.
  auto key = services.credentials->get("app.vorn.desktop", "device-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, std::nullopt);
  auto stored = services.credentials->set("app.vorn.desktop", "device-key", "k");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code(), "KEYCHAIN_ERROR");
}

// XWayland answers for its own X clients only: its root window cannot be copied, its active
// window never names a Wayland client, and it has no screen-saver extension. The session as a
// whole still gets the compositor's own back-ends.
TEST(XWayland, TheX11BackEndsSayTheyCannotServeAWaylandDesktop) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "run under with_sway.sh --xwayland";
  ASSERT_FALSE(env("WAYLAND_DISPLAY").empty());
  PlatformServices x11 = choosePlatformServices(onX11(env("DISPLAY")));
  expectCapability(x11.input->capability(), {"x11-screensaver", CapabilityState::Unsupported}, "idle");
  expectCapability(x11.foreground->capability(), {"x11-ewmh", CapabilityState::Unsupported}, "apps");
  expectCapability(x11.displays->capability(), {"x11-root-window", CapabilityState::Unsupported}, "screenshots");
  // The bus of the session starts a notification daemon on demand.
  expectCapability(x11.notifier->capability(), {"libnotify", CapabilityState::Ok}, "notifications");

  PlatformServices session = choosePlatformServices(SessionInfo::fromEnvironment());
  expectCapability(session.input->capability(), {"wayland-kde-idle", CapabilityState::Ok}, "idle");
  expectCapability(session.foreground->capability(), {"sway-ipc", CapabilityState::Ok}, "apps");
  expectCapability(session.displays->capability(), {"wlr-screencopy", CapabilityState::Ok}, "screenshots");
}

}  // namespace
}  // namespace vorn::shell
