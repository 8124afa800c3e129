#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/screenshots/capture.h"
#include "tests/unit/screenshots/jpeg_probe.h"
#include "tests/unit/screenshots/service_fixture.h"

namespace vorn::testing {
namespace {

class Capture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    target.prefs.screenshotNotify = false;  // rows go straight to the queue
  }
};

TEST_F(Capture, EveryMonitorGivesAnImageAThumbnailAndARowInOrder) {
  displays.addMonitor(monitor("LEFT", 0, 2560, 1440, 250, 0, 0));
  displays.addMonitor(monitor("RIGHT", 2560, 1920, 1080, 0, 0, 250));
  displays.addMonitor(monitor("BIG", 4480, 3840, 2160, 0, 250, 0));
  service->capture(job(0.5));

  const auto rows = queued();
  ASSERT_EQ(rows.size(), 3u);
  const std::string captureId = pathFromText(rows[0].image_path).filename().string().substr(0, 36);
  const std::array<std::array<int, 3>, 3> colours{{{250, 0, 0}, {0, 0, 250}, {0, 250, 0}}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const PendingScreenshot& row = rows[i];
    EXPECT_EQ(row.monitor_index, static_cast<std::int64_t>(i));
    EXPECT_EQ(row.width, 1920);
    EXPECT_EQ(row.height, 1080);
    EXPECT_EQ(row.session_id, "session-1");
    EXPECT_EQ(row.captured_at, "2025-01-01T10:00:00+00:00");
    EXPECT_EQ(row.activity_percent, 0.5);
    EXPECT_EQ(row.screenshot_id, std::nullopt);
    EXPECT_EQ(row.attempts, 0);
    EXPECT_EQ(row.event_id.size(), 36u);
    EXPECT_EQ(row.image_path, pathText(service->folder() / fmt::format("{}-{}.jpg", captureId, i)));
    EXPECT_EQ(row.thumb_path, pathText(service->folder() / fmt::format("{}-{}_thumb.jpg", captureId, i)));
    EXPECT_TRUE(pathFromText(row.image_path).is_absolute());

    const auto image = probeJpeg(pathFromText(row.image_path));
    const auto thumb = probeJpeg(pathFromText(row.thumb_path));
    ASSERT_TRUE(image && thumb);
    EXPECT_EQ(image->width, 1920u);
    EXPECT_EQ(image->height, 1080u);
    EXPECT_EQ(thumb->width, 360u);
    EXPECT_EQ(thumb->height, 203u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image->pixel(960, 540)[c], colours[i][c], 6);
  }
  EXPECT_NE(rows[0].event_id, rows[1].event_id);
  EXPECT_EQ(files().size(), 6u);
  EXPECT_TRUE(service->pendingReviews().empty());
  EXPECT_EQ(tasks.delayedCount(), 0u);
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(Capture, SmallAndPortraitMonitorsAreStoredUnscaled) {
  displays.addMonitor(monitor("A", 0, 1280, 1024));
  displays.addMonitor(monitor("B", 1280, 1080, 1920));
  service->capture(job());
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].width, 1280);
  EXPECT_EQ(rows[0].height, 1024);
  EXPECT_EQ(rows[1].width, 1080);
  EXPECT_EQ(rows[1].height, 1920);
  EXPECT_EQ(probeJpeg(pathFromText(rows[0].thumb_path))->height, 288u);
  EXPECT_EQ(probeJpeg(pathFromText(rows[1].thumb_path))->height, 640u);
  EXPECT_EQ(probeJpeg(pathFromText(rows[1].image_path))->height, 1920u);
  EXPECT_EQ(rows[0].activity_percent, std::nullopt);
}

TEST_F(Capture, AFailingMonitorIsLeftOutAndItsIndexNotReused) {
  displays.addMonitor(monitor("A", 0, 640, 480));
  displays.addMonitor(monitor("B", 640, 640, 480));
  displays.addMonitor(monitor("C", 1280, 640, 480));
  displays.failGrab(1);
  service->capture(job());
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].monitor_index, 0);
  EXPECT_EQ(rows[1].monitor_index, 2);
  EXPECT_NE(rows[1].image_path.find("-2.jpg"), std::string::npos);
  EXPECT_EQ(files().size(), 4u);
}

TEST_F(Capture, ActivityOfSevenTicksOutOfNineIsStoredWithTwoDecimals) {
  // The tracker's rule: active / counted × 10000, rounded, divided by 100.
  const double activity = std::round(7.0 / 9.0 * 10000.0) / 100.0;
  displays.addMonitor(monitor("A", 0, 320, 200));
  service->capture(job(activity));
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].activity_percent, 77.78);
}

TEST_F(Capture, EndsWithNothingQueuedWhenNoMonitorCanBeRead) {
  displays.addMonitor(monitor("A", 0, 320, 200));
  displays.failGrab(0);
  service->capture(job());
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(files().empty());

  displays.failList(true);
  service->capture(job());
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(displays.grabs(), 1);
}

TEST_F(Capture, EndsBeforeListingWhenTheFolderCannotBeCreated) {
  displays.addMonitor(monitor("A", 0, 320, 200));
  // A file where the folder's parent should be.
  std::filesystem::remove_all(service->folder());
  std::ofstream(service->folder()) << "x";
  service->capture(job());
  EXPECT_EQ(displays.grabs(), 0);
  EXPECT_TRUE(queued().empty());
}

TEST_F(Capture, AWriteFailureEndsTheWholeCaptureAndKeepsEarlierFiles) {
  displays.addMonitor(monitor("A", 0, 320, 200));
  displays.addMonitor(monitor("B", 320, 320, 200));
  // The capture identifier is the first draw of the random source: predict it and put a
  // folder where the second monitor's thumbnail goes.
  fake::FakeRandom twin{7};
  const std::string captureId = uuidV4(twin);
  std::filesystem::create_directories(service->folder() / thumbnailFileName(captureId, 1));
  service->capture(job());
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(service->pendingReviews().empty());
  EXPECT_TRUE(std::filesystem::exists(service->folder() / imageFileName(captureId, 0)));
  EXPECT_TRUE(std::filesystem::exists(service->folder() / thumbnailFileName(captureId, 0)));
  EXPECT_TRUE(std::filesystem::exists(service->folder() / imageFileName(captureId, 1)));
}

TEST_F(Capture, PaddedRowsFromTheDisplayAreHandled) {
  displays.setRowPadding(64);
  fake::FakeDisplays::Monitor m = monitor("A", 0, 300, 100);
  m.gradient = true;
  displays.addMonitor(m);
  service->capture(job());
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  const auto image = probeJpeg(pathFromText(rows[0].image_path));
  ASSERT_TRUE(image);
  // R = x, G = y, B = x + y.
  const auto p = image->pixel(100, 60);
  EXPECT_NEAR(p[0], 100, 8);
  EXPECT_NEAR(p[1], 60, 8);
  EXPECT_NEAR(p[2], 160, 8);
}

}  // namespace
}  // namespace vorn::testing
