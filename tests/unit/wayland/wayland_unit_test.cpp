// The Wayland back-ends' pure parts: sway's JSON, idle arithmetic, pixel layouts.
#include <wayland-client-protocol.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/wayland/kwin_screenshot_displays.h"
#include "platform/wayland/sway_ipc.h"
#include "platform/wayland/wayland_idle_probe.h"
#include "platform/wayland/wlr_screencopy_displays.h"

namespace vorn {
namespace {

using nlohmann::json;

TEST(SwayTree, FocusedWindowIsFoundWhereverItSits) {
  const json workspace = {{"type", "workspace"}, {"focused", false}};
  struct Case {
    const char* what;
    json tree;
    std::optional<SwayWindow> expected;
  };
  const Case cases[] = {
      {"tiled Wayland window",
       {{"type", "root"},
        {"nodes",
         {{{"type", "output"},
           {"nodes",
            {{{"type", "workspace"},
              {"nodes",
               {{{"type", "con"}, {"focused", false}, {"pid", 10}, {"app_id", "other"}, {"name", "Other"}},
                {{"type", "con"}, {"focused", true}, {"pid", 42}, {"app_id", "org.test.A"}, {"name", "A"}}}}}}}}}}},
       SwayWindow{42, "org.test.A", "A"}},
      {"floating XWayland window: its class stands for the app id",
       {{"type", "root"},
        {"nodes",
         {{{"type", "workspace"},
           {"floating_nodes",
            {{{"type", "floating_con"},
              {"focused", true},
              {"pid", 7},
              {"app_id", nullptr},
              {"window_properties", {{"class", "XTerm"}}},
              {"name", "xterm"}}}}}}}},
       SwayWindow{7, "XTerm", "xterm"}},
      {"focus on an empty workspace",
       {{"type", "root"}, {"nodes", {{{"type", "workspace"}, {"focused", true}, {"nodes", json::array()}}}}},
       std::nullopt},
      {"nothing focused", {{"type", "root"}, {"nodes", {workspace}}}, std::nullopt},
      {"not a tree", json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = swayFocusedWindow(c.tree);
    // Comparing presence first keeps the field checks from reading an empty optional.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->pid, c.expected->pid) << c.what;
    EXPECT_EQ(got->windowClass, c.expected->windowClass) << c.what;
    EXPECT_EQ(got->title, c.expected->title) << c.what;
  }
}

// The output must be both focused and active; a focused but inactive output, or input that is not
// a list, gives no name.
TEST(SwayOutputs, FocusedActiveOutputIsPrimary) {
  EXPECT_EQ(swayFocusedOutput(json::parse(R"([{"name":"A","focused":false,"active":true},
                                               {"name":"B","focused":true,"active":true}])")),
            "B");
  EXPECT_EQ(swayFocusedOutput(json::parse(R"([{"name":"A","focused":true,"active":false}])")), std::nullopt);
  EXPECT_EQ(swayFocusedOutput(json::object()), std::nullopt);
}

TEST(IdleArithmetic, IdleTimeIsTheTimeoutPlusTimeSinceTheNotification) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point(100s);
  EXPECT_EQ(idleMillisecondsSince(std::nullopt, 1000ms, t0), 0u);
  EXPECT_EQ(idleMillisecondsSince(t0, 1000ms, t0), 1000u);
  // Idle time is the timeout plus the time since the notification: 1000 + 2500 = 3500 ms. A
  // reading 5 ms early gives 1000, not 995. Sixty days (5,184,001,000 ms with the timeout) exceeds
  // UINT32_MAX, which is 4,294,967,295.
  EXPECT_EQ(idleMillisecondsSince(t0, 1000ms, t0 + 2500ms), 3500u);
  // A reading taken on another thread just before the notification landed.
  EXPECT_EQ(idleMillisecondsSince(t0, 1000ms, t0 - 5ms), 1000u);
  // Weeks idle: clamped, not wrapped.
  EXPECT_EQ(idleMillisecondsSince(t0, 1000ms, t0 + std::chrono::hours(24 * 60)), UINT32_MAX);
}

// Two pixels wide, two rows, a stride with padding; pixel bytes as they lie in memory.
const std::vector<std::uint8_t> kFrame = {1, 2,  3,  4,  5,  6,  7,  8,  0xee, 0xee, 0xee, 0xee,  // row 0
                                          9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee};

// Each kFrame row holds 12 bytes, the first 8 being two 4-byte pixels. The output keeps only those
// 8, so its stride is 8 and the 0xee padding is gone. XRGB passes bytes through, yInvert swaps the
// rows, and XBGR swaps each pixel's first and third byte: 1,2,3,4 becomes 3,2,1,4.
TEST(ShmFrames, ConvertToBgrxRowsTopDown) {
  struct Case {
    std::uint32_t format;
    bool yInvert;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {WL_SHM_FORMAT_XRGB8888, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {WL_SHM_FORMAT_ARGB8888, true, {9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}},
      {WL_SHM_FORMAT_XBGR8888, false, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
  };
  for (const auto& c : cases) {
    auto out = shmFrameToBgrx(kFrame.data(), c.format, 2, 2, 12, c.yInvert);
    ASSERT_TRUE(out) << c.format;
    EXPECT_EQ(out->stride, 8u);
    EXPECT_EQ(out->bgrx, c.expected) << c.format;
  }
  // RGB565 is refused as a format, and a width of 4 needs 16 bytes per row, more than the stride
  // of 12.
  EXPECT_FALSE(shmFrameToBgrx(kFrame.data(), WL_SHM_FORMAT_RGB565, 2, 2, 12, false));
  EXPECT_FALSE(shmFrameToBgrx(kFrame.data(), WL_SHM_FORMAT_XRGB8888, 4, 2, 12, false));
}

// Unlike the shm path, an accepted image keeps its stride of 12 and its padding bytes, while
// format 13, marked as RGB888, is refused.
TEST(KWinImages, ThirtyTwoBitImagesPassThroughAndShortOnesAreRefused) {
  auto out = qimageToBgrx(kFrame, 5, 2, 2, 12);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::tuple(out->width, out->height, out->stride), std::tuple(2u, 2u, 12u));
  EXPECT_EQ(out->bgrx, kFrame);
  EXPECT_FALSE(qimageToBgrx(kFrame, 13 /* RGB888 */, 2, 2, 12));
  // Three rows of 12 bytes need 36 bytes, but kFrame holds 24.
  EXPECT_FALSE(qimageToBgrx(kFrame, 5, 2, 3, 12)) << "fewer bytes than rows";
  EXPECT_FALSE(qimageToBgrx({}, 4, 0, 0, 0));
}

}  // namespace
}  // namespace vorn
