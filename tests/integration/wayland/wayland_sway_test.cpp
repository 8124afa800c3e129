// The Wayland back-ends against a real headless sway (run by tests/support/with_sway.sh): two outputs,
// HEADLESS-1 1024x768 at 0,0 and HEADLESS-2 800x600 at 1024,0, each showing one full-screen
// test client of a known colour.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wayland/foreign_toplevel_foreground.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_idle_probe.h"
#include "platform/wayland/wlr_screencopy_displays.h"
#include "tests/integration/wayland/wayland_test_support.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class SwaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new testing::TempDir();
    clients = twoTestClients(tmp->path(), "HEADLESS-1", "HEADLESS-2");
    ASSERT_EQ(clients.size(), 2u) << "VORN_WL_TEST_CLIENT is not set";
    // A desktop entry for the first client only, found before any lookup caches the folders.
    const fs::path apps = *tmp / "share/applications";
    fs::create_directories(apps);
    std::ofstream(apps / "vorn.test.alpha.desktop")
        << "[Desktop Entry]\nType=Application\nName=Alpha Test\nExec=" << clients[0].exe << " %U\n";
    setenv("XDG_DATA_HOME", (*tmp / "share").c_str(), 1);
    auto ipc = SwayIpc::connect();
    ASSERT_TRUE(ipc) << ipc.error().message();
    foreground = SwayForegroundApp::open().value().release();
    for (auto& c : clients) {
      ASSERT_TRUE((*ipc)->request(SwayIpc::Type::RunCommand, "focus output " + c.output));
      ASSERT_GT(launch(c), 0);
      ASSERT_TRUE(waitFor([&] {
        auto w = foreground->focusedWindow();
        return w && w->windowClass == c.appId;
      })) << c.appId
          << " never took the focus";
    }
  }

  static void TearDownTestSuite() {
    for (auto& c : clients) stop(c);
    delete foreground;
    delete tmp;
  }

  static void focus(const TestClient& c) {
    auto ipc = SwayIpc::connect().value();
    auto done = ipc->request(SwayIpc::Type::RunCommand, "[app_id=\"" + c.appId + "\"] focus");
    ASSERT_TRUE(done) << done.error().message();
  }

  static inline testing::TempDir* tmp = nullptr;
  static inline std::vector<TestClient> clients;
  static inline SwayForegroundApp* foreground = nullptr;
};

TEST_F(SwaySuite, IdleRisesWithoutInputAndDropsAfterAKey) {
  auto probe = WaylandIdleProbe::open({}, std::chrono::milliseconds(1000));
  ASSERT_TRUE(probe) << probe.error().message();
  // sway 1.7 offers only the KDE protocol; later releases the standard one.
  const Capability cap = (*probe)->capability();
  EXPECT_EQ(cap.state, CapabilityState::Ok);
  EXPECT_TRUE(cap.mechanism == "wayland-kde-idle" || cap.mechanism == "wayland-ext-idle-notify") << cap.mechanism;

  std::uint32_t first = 0;
  ASSERT_TRUE(waitFor([&] { return (first = (*probe)->idleMilliseconds().value_or(0)) >= 1000; }));
  ASSERT_TRUE(waitFor([&] { return (*probe)->idleMilliseconds().value_or(0) >= first + 300; }))
      << "idle time stood still";

  ASSERT_EQ(run({"wtype", "a"}), 0);
  EXPECT_TRUE(waitFor([&] { return (*probe)->idleMilliseconds().value_or(UINT32_MAX) < 1000; }))
      << "an injected key did not end the idle time";
  EXPECT_FALSE((*probe)->cursorPosition());
}

TEST_F(SwaySuite, ForegroundFollowsTheFocus) {
  for (const auto* c : {&clients[0], &clients[1], &clients[0]}) {
    focus(*c);
    ASSERT_TRUE(waitFor([&] {
      auto w = foreground->focusedWindow();
      return w && w->windowClass == c->appId;
    }));
    const auto window = foreground->focusedWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, c->title);
    EXPECT_EQ(window->pid, c->pid);
    const auto owner = foreground->foregroundOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->executablePath, c->exe);
    // The first client's desktop entry names it; the second has none, so its app id does.
    EXPECT_EQ(owner->displayName, c == &clients[0] ? "Alpha Test" : c->appId);
  }
  EXPECT_EQ(foreground->capability(), (Capability{"sway-ipc", CapabilityState::Ok, ""}));
}

TEST_F(SwaySuite, ForeignToplevelsFollowTheFocusAndFindTheExecutableByDesktopEntry) {
  auto toplevels = ForeignToplevelForeground::open();
  ASSERT_TRUE(toplevels) << toplevels.error().message();
  EXPECT_EQ((*toplevels)->capability(), (Capability{"wlr-foreign-toplevel", CapabilityState::Ok, ""}));
  for (const auto* c : {&clients[1], &clients[0], &clients[1]}) {
    focus(*c);
    ASSERT_TRUE(waitFor([&] {
      auto w = (*toplevels)->activeWindow();
      return w && w->appId == c->appId;
    })) << c->appId;
    EXPECT_EQ((*toplevels)->activeWindow()->title, c->title);
    const auto owner = (*toplevels)->foregroundOwner();
    if (c == &clients[0]) {
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->executablePath, c->exe);
      EXPECT_EQ(owner->displayName, "Alpha Test");
    } else {
      // No process id in this protocol and no desktop entry for the app id: no owner to name.
      EXPECT_FALSE(owner);
    }
  }
}

// grim's picture of one output as B, G, R, X rows, to compare ours with byte for byte.
PixelBuffer grimCapture(const std::string& output, const fs::path& file) {
  PixelBuffer p;
  if (run({"grim", "-t", "ppm", "-o", output, file.string()}) != 0) return p;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  std::vector<std::uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (magic != "P6" || maxval != 255 || rgb.size() != std::size_t{p.width} * p.height * 3) return PixelBuffer{};
  p.stride = p.width * 4;
  p.bgrx.resize(std::size_t{p.stride} * p.height);
  for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
    p.bgrx[4 * i] = rgb[3 * i + 2];
    p.bgrx[4 * i + 1] = rgb[3 * i + 1];
    p.bgrx[4 * i + 2] = rgb[3 * i];
  }
  return p;
}

TEST_F(SwaySuite, EveryOutputIsCapturedAtItsPlaceWithTheClientsPixels) {
  focus(clients[1]);
  auto displays = WlrScreencopyDisplays::open({}, swayFocusedOutputOf(std::getenv("SWAYSOCK")));
  ASSERT_TRUE(displays) << displays.error().message();
  EXPECT_EQ((*displays)->capability(), (Capability{"wlr-screencopy", CapabilityState::Ok, ""}));
  EXPECT_TRUE((*displays)->requestGrant());

  auto monitors = (*displays)->monitors();
  ASSERT_TRUE(monitors) << monitors.error().message();
  ASSERT_EQ(monitors->size(), 2u);
  const MonitorRect expected[] = {{0, 0, 1024, 768, false, "HEADLESS-1"}, {1024, 0, 800, 600, true, "HEADLESS-2"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const MonitorRect& m = (*monitors)[i];
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(std::tuple(m.x, m.y, m.width, m.height, m.primary),
              std::tuple(expected[i].x, expected[i].y, expected[i].width, expected[i].height, expected[i].primary))
        << m.name;

    auto shot = (*displays)->grab(m);
    ASSERT_TRUE(shot) << shot.error().message();
    ASSERT_EQ(shot->width, m.width);
    ASSERT_EQ(shot->height, m.height);
    EXPECT_EQ(pixelsNotOf(*shot, clients[i].rgb), 0u) << m.name << ": pixels not of its client's colour";

    PixelBuffer grim = grimCapture(m.name, *tmp / (m.name + ".ppm"));
    ASSERT_EQ(std::tuple(grim.width, grim.height), std::tuple(shot->width, shot->height));
    for (std::size_t p = 0; p < shot->bgrx.size(); p += 4) shot->bgrx[p + 3] = 0;
    EXPECT_TRUE(grim.bgrx == shot->bgrx) << m.name << ": differs from grim's capture";
  }

  MonitorRect gone{5000, 0, 10, 10, false, "HEADLESS-9"};
  EXPECT_FALSE((*displays)->grab(gone));
}

}  // namespace
}  // namespace vorn
