// The GNOME back-ends' readers and rules, without a desktop: mutter's display state, the
// extension's answers, the portal's results, the stored grant and the pixel layouts.

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gnome/gnome_tray.h"
#include "platform/gnome/mutter_display_config.h"
#include "platform/gnome/pipewire_frames.h"
#include "platform/gnome/screencast_portal.h"
#include "platform/gnome/shell_extension_foreground.h"
#include "tests/support/temp_dir.h"

namespace vorn::gnome {
namespace {

Variant parse(const char* type, const std::string& text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return Variant(v);
}

// A GetCurrentState answer with the given physical monitors and logical monitors.
Variant state(const std::string& physical, const std::string& logical, unsigned layoutMode = 1) {
  return parse("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})",
               "(uint32 2, [" + physical + "], [" + logical + "], {'layout-mode': <uint32 " +
                   std::to_string(layoutMode) + ">})");
}

std::string monitor(const std::string& connector, const std::string& modes) {
  return "(('" + connector + "', 'V', 'P', 'S'), [" + modes + "], @a{sv} {})";
}

std::string mode(int w, int h, bool current) {
  return "('" + std::to_string(w) + "x" + std::to_string(h) + "', " + std::to_string(w) + ", " + std::to_string(h) +
         ", 60.0, 1.0, [1.0], {'is-current': <" + (current ? "true" : "false") + ">})";
}

std::string logical(int x, int y, double scale, unsigned transform, bool primary, const std::string& connector) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(scale) + ", uint32 " +
         std::to_string(transform) + ", " + (primary ? "true" : "false") + ", [('" + connector +
         "', 'V', 'P', 'S')], @a{sv} {})";
}

TEST(DisplayConfig, LogicalMonitorsWithCurrentModesScaleAndPrimary) {
  // The current mode is not the first; the second monitor is rotated and scaled.
  auto answer = state(monitor("DP-1", mode(3840, 2160, false) + ", " + mode(2560, 1440, true)) + ", " +
                          monitor("HDMI-1", mode(1920, 1080, true)),
                      logical(0, 0, 1.0, 0, false, "DP-1") + ", " + logical(2560, 0, 2.0, 1, true, "HDMI-1"));
  auto monitors = parseCurrentState(answer.get());
  ASSERT_TRUE(monitors) << monitors.error().message();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0], (LogicalMonitor{"DP-1", 0, 0, 2560, 1440, 1.0, false}));
  EXPECT_EQ((*monitors)[1], (LogicalMonitor{"HDMI-1", 2560, 0, 1080, 1920, 2.0, true}));
  auto primary = primaryGeometry(*monitors);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->x, 2560);
  EXPECT_EQ(primary->width, 1080);
  EXPECT_EQ(primary->scale, 2.0);
  EXPECT_FALSE(primaryGeometry({(*monitors)[0]}));

  // In logical layout mode positions are logical pixels: the primary's becomes physical.
  auto logicalAnswer = state(monitor("DP-1", mode(2560, 1440, true)) + ", " + monitor("HDMI-1", mode(1920, 1080, true)),
                             logical(0, 0, 2.0, 0, false, "DP-1") + ", " + logical(1280, 0, 1.5, 0, true, "HDMI-1"), 2);
  auto scaled = parseCurrentState(logicalAnswer.get());
  ASSERT_TRUE(scaled);
  EXPECT_TRUE((*scaled)[1].logicalCoordinates);
  auto scaledPrimary = primaryGeometry(*scaled);
  ASSERT_TRUE(scaledPrimary);
  EXPECT_EQ(scaledPrimary->x, 1920);
  EXPECT_EQ(scaledPrimary->width, 1920);
}

TEST(DisplayConfig, MalformedAnswersFail) {
  EXPECT_FALSE(parseCurrentState(nullptr));
  auto wrongType = parse("(u)", "(uint32 1,)");
  EXPECT_FALSE(parseCurrentState(wrongType.get()));
  // A logical monitor naming a monitor without a current mode (or an unknown one).
  auto noMode = state(monitor("DP-1", mode(1920, 1080, false)), logical(0, 0, 1.0, 0, true, "DP-1"));
  EXPECT_FALSE(parseCurrentState(noMode.get()));
  auto unknown = state(monitor("DP-1", mode(1920, 1080, true)), logical(0, 0, 1.0, 0, true, "DP-2"));
  EXPECT_FALSE(parseCurrentState(unknown.get()));
}

TEST(ShellExtension, FocusAnswers) {
  auto full = parse("a{sv}",
                    "{'pid': <uint32 4242>, 'title': <'Inbox'>, 'appId': <'mail.desktop'>, 'appName': <'Mail'>, "
                    "'wmClass': <'mail'>}");
  auto window = parseFocus(full.get());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->pid, 4242u);
  EXPECT_EQ(window->title, "Inbox");
  EXPECT_EQ(window->appId, "mail.desktop");
  EXPECT_EQ(window->appName, "Mail");
  EXPECT_EQ(window->wmClass, "mail");
  // No focused window; members of the wrong type are left empty rather than misread.
  auto empty = parse("a{sv}", "@a{sv} {}");
  EXPECT_FALSE(parseFocus(empty.get()));
  auto odd = parse("a{sv}", "{'pid': <'x'>, 'title': <7>}");
  auto partial = parseFocus(odd.get());
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->pid, 0u);
  EXPECT_EQ(partial->title, "");
}

TEST(ShellExtension, CapabilityFromTheShellsState) {
  struct Case {
    std::optional<double> shellState;
    bool exporting;
    CapabilityState expected;
    const char* detailHas;
  };
  const std::vector<Case> cases = {
      {1.0, true, CapabilityState::Ok, ""},
      {std::nullopt, false, CapabilityState::NeedsExtension, "next login"},
      {2.0, false, CapabilityState::NeedsExtension, "gnome-extensions enable vorn-shell@vorn.app"},
      {6.0, false, CapabilityState::NeedsExtension, "gnome-extensions enable"},
      {3.0, false, CapabilityState::NeedsExtension, "failed"},
      {4.0, false, CapabilityState::NeedsExtension, "failed"},
      {1.0, false, CapabilityState::NeedsExtension, "log out"},
  };
  for (const Case& c : cases) {
    const Capability got = extensionCapability(c.shellState, c.exporting);
    EXPECT_EQ(got.state, c.expected) << c.shellState.value_or(-1);
    EXPECT_NE(got.detail.find(c.detailHas), std::string::npos) << got.detail;
  }
}

TEST(Tray, NeedsTheAppIndicatorExtensionWithoutAWatcher) {
  EXPECT_EQ(gnomeTrayCapability(true).state, CapabilityState::Ok);
  const Capability without = gnomeTrayCapability(false);
  EXPECT_EQ(without.state, CapabilityState::NeedsExtension);
  EXPECT_NE(without.detail.find("ubuntu-appindicators@ubuntu.com"), std::string::npos);
}

TEST(Portal, StreamsRequestPathsAndResponses) {
  auto results = parse("a{sv}",
                       "{'streams': <[(uint32 40, {'id': <'1'>, 'position': <(1024, 0)>, 'size': <(800, 600)>}), "
                       "(uint32 38, @a{sv} {})]>, 'restore_token': <'t'>}");
  auto streams = parseStreams(results.get());
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].node, 40u);
  EXPECT_EQ(streams[0].x, 1024);
  EXPECT_EQ(streams[0].width, 800);
  EXPECT_EQ(streams[0].height, 600);
  EXPECT_EQ(streams[1].node, 38u);
  EXPECT_EQ(streams[1].width, 0);
  auto none = parse("a{sv}", "@a{sv} {}");
  EXPECT_TRUE(parseStreams(none.get()).empty());

  EXPECT_EQ(requestPath(":1.42", "vorn7_1c"), "/org/freedesktop/portal/desktop/request/1_42/vorn7_1c");
  EXPECT_EQ(responseFailure(0), PortalFailure::None);
  EXPECT_EQ(responseFailure(1), PortalFailure::Cancelled);
  EXPECT_EQ(responseFailure(2), PortalFailure::Failed);
  EXPECT_EQ(responseFailure(7), PortalFailure::Failed);
}

TEST(RestoreGrantFile, RoundTripPrivateAndReplacedWhole) {
  testing::TempDir dir;
  const auto file = dir / "grant.json";
  EXPECT_FALSE(loadRestoreGrant(file));
  const RestoreGrant first{"tok-1",
                           {{"Meta-0", 0, 0, 1024, 768, 1.0, true}, {"Meta-1", 1024, 0, 800, 600, 1.5, false}}};
  ASSERT_TRUE(saveRestoreGrant(file, first));
  EXPECT_EQ(loadRestoreGrant(file), first);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const RestoreGrant next{"tok-2", {first.layout[0]}};
  ASSERT_TRUE(saveRestoreGrant(file, next));
  EXPECT_EQ(loadRestoreGrant(file), next);
  EXPECT_FALSE(std::filesystem::exists(dir / "grant.json.new"));
  forgetRestoreGrant(file);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(RestoreGrantFile, DamagedFilesAreNoGrant) {
  testing::TempDir dir;
  const auto file = dir / "grant.json";
  for (const char* text : {"", "{", "[]", R"({"token":"t"})", R"({"token":"","monitors":[]})",
                           R"({"token":"t","monitors":[{"connector":"A"}]})", R"({"token":5,"monitors":[]})"}) {
    std::ofstream(file) << text;
    EXPECT_FALSE(loadRestoreGrant(file)) << text;
  }
}

TEST(RestoreGrantFile, SameMonitorsIgnoresPrimaryAndScale) {
  const std::vector<LogicalMonitor> a{{"A", 0, 0, 100, 100, 1.0, true}, {"B", 100, 0, 50, 50, 1.0, false}};
  auto b = a;
  b[0].primary = false;
  b[1].scale = 2.0;
  EXPECT_TRUE(sameMonitors(a, b));
  auto moved = a;
  moved[1].x = 120;
  EXPECT_FALSE(sameMonitors(a, moved));
  auto resized = a;
  resized[0].height = 90;
  EXPECT_FALSE(sameMonitors(a, resized));
  EXPECT_FALSE(sameMonitors(a, {a[0]}));
}

TEST(PixelLayouts, EveryLayoutBecomesBgrxAndRowPaddingIsDropped) {
  // Two pixels per row, two rows, 12 bytes per source row (4 of padding): red then blue.
  struct Case {
    vorn_pw_layout layout;
    std::vector<std::uint8_t> red;
    std::vector<std::uint8_t> blue;
  };
  const std::vector<Case> cases = {
      {VORN_PW_BGRX, {0, 0, 255, 9}, {255, 0, 0, 9}},
      {VORN_PW_RGBX, {255, 0, 0, 9}, {0, 0, 255, 9}},
      {VORN_PW_XRGB, {9, 255, 0, 0}, {9, 0, 0, 255}},
      {VORN_PW_XBGR, {9, 0, 0, 255}, {9, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> src;
    for (int row = 0; row < 2; ++row) {
      src.insert(src.end(), c.red.begin(), c.red.end());
      src.insert(src.end(), c.blue.begin(), c.blue.end());
      src.insert(src.end(), {7, 7, 7, 7});
    }
    std::vector<std::uint8_t> dst(16);
    vorn_pw_to_bgrx(c.layout, src.data(), 12, 2, 2, dst.data());
    const std::vector<std::uint8_t> row{0, 0, 255, 255, 255, 0, 0, 255};
    std::vector<std::uint8_t> expected(row);
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(dst, expected) << c.layout;
  }
}

}  // namespace
}  // namespace vorn::gnome
