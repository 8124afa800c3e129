/*
 * Checks the tray tooltip text built from a state snapshot, and that `TrayTooltip` sends text to
 * the tray only when it differs from the text sent before. `snapshot` builds only the fields that
 * these tests change.
 */
#include <gtest/gtest.h>

#include "commands/tray_tooltip.h"
#include "fakes.h"

namespace vorn {
namespace {

ordered_json snapshot(const char* status, std::int64_t elapsed, bool withSession, bool blocked = false) {
  ordered_json s = {{"configured", true}, {"blocked", blocked}, {"status", status}};
  // With a session, only `projectName` is filled in; without one, `session` is JSON null.
  s["session"] = withSession ? ordered_json{{"projectName", "Website redesign"}} : ordered_json(nullptr);
  s["elapsedSeconds"] = elapsed;
  return s;
}

TEST(TrayTooltip, ElapsedTimeIsHoursThenTwoDigitMinutesAndSeconds) {
  // Hours are not padded, while minutes and seconds take two digits. For example, 3909 is 1 h 5 m
  // 9 s, giving `"1:05:09"`, and 360001 is `"100:00:01"`. A negative value shows a minus before
  // the formatted size.
  EXPECT_EQ(formatElapsed(0), "0:00:00");
  EXPECT_EQ(formatElapsed(309), "0:05:09");
  EXPECT_EQ(formatElapsed(3909), "1:05:09");
  EXPECT_EQ(formatElapsed(43200), "12:00:00");
  EXPECT_EQ(formatElapsed(360001), "100:00:01");
  EXPECT_EQ(formatElapsed(-5), "-0:00:05");
}

TEST(TrayTooltip, TextFollowsTheSnapshotInOrder) {
  // With a session, the status word leads and `blocked` is ignored. Without one, a blocked device
  // says so, and otherwise the text is "not tracking" even while running.
  EXPECT_EQ(trayTooltipText(snapshot("running", 3909, true)), "Tracking 1:05:09 \u00b7 Website redesign");
  EXPECT_EQ(trayTooltipText(snapshot("paused", 3909, true, true)), "Paused 1:05:09 \u00b7 Website redesign");
  EXPECT_EQ(trayTooltipText(snapshot("stopped", 0, false, true)), "Vorn \u2014 device blocked");
  EXPECT_EQ(trayTooltipText(snapshot("running", 10, false)), "Vorn \u2014 not tracking");
  EXPECT_EQ(trayTooltipText(snapshot("stopped", 0, false)), "Vorn \u2014 not tracking");
}

TEST(TrayTooltip, OnlyAChangedTextReachesTheTray) {
  testing::RecordingWindows windows;
  TrayTooltip tray(windows);
  // Five refreshes give three tooltips, because the repeated stopped and paused texts are skipped.
  tray.refreshTray(snapshot("stopped", 0, false));  // first push sets even the initial text
  tray.refreshTray(snapshot("stopped", 0, false));
  tray.refreshTray(snapshot("running", 1, true));
  tray.refreshTray(snapshot("paused", 1, true));
  tray.refreshTray(snapshot("paused", 1, true));
  EXPECT_EQ(windows.tooltips,
            (std::vector<std::string>{"Vorn \u2014 not tracking", "Tracking 0:00:01 \u00b7 Website redesign",
                                      "Paused 0:00:01 \u00b7 Website redesign"}));
}

}  // namespace
}  // namespace vorn
