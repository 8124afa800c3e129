#include <gtest/gtest.h>

#include "core/base/path_text.h"
#include "core/screenshots/data_url.h"
#include "core/screenshots/review_windows.h"
#include "tests/unit/screenshots/jpeg_probe.h"
#include "tests/unit/screenshots/service_fixture.h"

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;

class Review : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    displays.addMonitor(monitor("LEFT", 0, 640, 400, 250, 0, 0));
    displays.addMonitor(monitor("RIGHT", 640, 400, 300, 0, 0, 250));
  }

  // Runs a capture and returns its identifier.
  std::string captureNow() {
    service->capture(job(12.5));
    const auto reviews = service->pendingReviews();
    EXPECT_FALSE(reviews.empty());
    return reviews.empty() ? std::string() : reviews.back().captureId;
  }

  static bool allExist(const PendingReview& review, bool exist) {
    for (const auto& row : review.rows) {
      if (std::filesystem::exists(pathFromText(row.image_path)) != exist) return false;
      if (std::filesystem::exists(pathFromText(row.thumb_path)) != exist) return false;
    }
    return true;
  }
};

TEST_F(Review, ACaptureWaitsFifteenSecondsAndIsThenQueued) {
  const std::string id = captureNow();
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(tasks.pendingDelays(), (std::vector<std::chrono::milliseconds>{15s}));
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"create screenshot-toast"}));
  EXPECT_TRUE(notifier.sent.empty());

  auto record = service->screenshotReview();
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"captureId", "capturedAt", "expiresAt", "screens", "thumbnail", "sound"}));
  EXPECT_EQ((*record)["captureId"], id);
  EXPECT_EQ((*record)["capturedAt"], "2025-01-01T10:00:00Z");
  EXPECT_EQ((*record)["expiresAt"], "2025-01-01T10:00:15Z");
  EXPECT_EQ((*record)["screens"], 2);
  EXPECT_EQ((*record)["sound"], true);
  const auto pending = service->pendingReviews();
  EXPECT_EQ((*record)["thumbnail"], *jpegDataUrl(pathFromText(pending[0].rows[0].thumb_path)));
  EXPECT_EQ((*record)["thumbnail"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);

  tasks.advance(14s);
  EXPECT_TRUE(queued().empty());
  tasks.advance(1s);
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].monitor_index, 0);
  EXPECT_EQ(rows[1].monitor_index, 1);
  EXPECT_EQ(rows[0].activity_percent, 12.5);
  EXPECT_TRUE(allExist(pending[0], true));
  EXPECT_TRUE(service->pendingReviews().empty());
  EXPECT_EQ(windows.calls.back(), "destroy screenshot-toast");
  EXPECT_EQ(target.pushes, 1);
  EXPECT_EQ(*service->screenshotReview(), ordered_json(nullptr));
}

TEST_F(Review, DiscardWithinTheWindowDeletesEveryFileAndQueuesNothing) {
  const std::string id = captureNow();
  const PendingReview review = service->pendingReviews().front();
  tasks.advance(10s);
  auto answer = service->discardScreenshot(id);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ordered_json(nullptr));
  EXPECT_TRUE(allExist(review, false));
  EXPECT_TRUE(files().empty());
  // The windows are left alone until the end-of-review task finds nothing pending.
  EXPECT_TRUE(windows.isVisible(kToastLabel));
  tasks.advance(5s);
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(windows.isVisible(kToastLabel));
  EXPECT_EQ(target.pushes, 1);

  // A second discard of the same capture is too late.
  auto again = service->discardScreenshot(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "INVALID_STATE");
}

TEST_F(Review, DiscardAfterTheReviewEndedIsTooLateAndTheRowsStay) {
  const std::string id = captureNow();
  tasks.advance(15s);
  auto answer = service->discardScreenshot(id);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().toJson(),
            (ordered_json{{"code", "INVALID_STATE"}, {"message", "Too late: this screenshot was already saved"}}));
  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_TRUE(std::filesystem::exists(pathFromText(row.image_path)));
}

TEST_F(Review, DiscardAfterExpiresAtButBeforeTheTaskRanStillSucceeds) {
  const std::string id = captureNow();
  clock.advance(20s);  // time passed, the task has not run yet
  EXPECT_TRUE(service->discardScreenshot(id));
  tasks.runAllDelayed();
  EXPECT_TRUE(queued().empty());
}

TEST_F(Review, TwoCapturesFiveSecondsApart) {
  const std::string first = captureNow();
  tasks.advance(5s);
  const std::string second = captureNow();
  EXPECT_NE(first, second);
  // The second re-targets the existing toast instead of creating another.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"create screenshot-toast", "show screenshot-toast"}));
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].label, kToastLabel);
  EXPECT_EQ(windows.emitted[0].event, "tracker://screenshot-review");
  EXPECT_EQ((*service->screenshotReview())["captureId"], second);

  tasks.advance(10s);  // the first ends
  auto rows = queued();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].image_path.find(first), std::string::npos);
  EXPECT_TRUE(windows.isVisible(kToastLabel));
  EXPECT_EQ((*service->screenshotReview())["captureId"], second);

  tasks.advance(5s);  // the second ends
  EXPECT_EQ(queued().size(), 4u);
  EXPECT_FALSE(windows.isVisible(kToastLabel));
  EXPECT_EQ(target.pushes, 2);

  // The toast went with the last review; the next capture creates a fresh one.
  EXPECT_FALSE(windows.exists(kToastLabel));
  captureNow();
  EXPECT_EQ(windows.calls.back(), "create screenshot-toast");
}

TEST_F(Review, SignOutDuringAReviewDeletesTheFilesAtExpiry) {
  captureNow();
  const PendingReview review = service->pendingReviews().front();
  target.configured = false;
  tasks.advance(15s);
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(allExist(review, false));
  EXPECT_EQ(target.pushes, 1);
}

TEST_F(Review, ImagesComeInMonitorOrderAndNullWhenNotPending) {
  const std::string id = captureNow();
  const PendingReview review = service->pendingReviews().front();
  auto images = service->screenshotImages(id);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0], *jpegDataUrl(pathFromText(review.rows[0].image_path)));
  EXPECT_EQ((*images)[1], *jpegDataUrl(pathFromText(review.rows[1].image_path)));
  EXPECT_NE((*images)[0], (*images)[1]);

  // An unreadable image is left out; the record's thumbnail becomes null when it is missing.
  std::filesystem::remove(pathFromText(review.rows[0].image_path));
  std::filesystem::remove(pathFromText(review.rows[0].thumb_path));
  images = service->screenshotImages(id);
  ASSERT_EQ(images->size(), 1u);
  EXPECT_EQ((*images)[0], *jpegDataUrl(pathFromText(review.rows[1].image_path)));
  EXPECT_EQ((*service->screenshotReview())["thumbnail"], ordered_json(nullptr));

  EXPECT_EQ(*service->screenshotImages("no-such-capture"), ordered_json(nullptr));
  tasks.advance(15s);
  EXPECT_EQ(*service->screenshotImages(id), ordered_json(nullptr));
  EXPECT_EQ(*service->screenshotReview(), ordered_json(nullptr));
}

TEST_F(Review, ToastFailureFallsBackToANotification) {
  windows.failCreate = true;
  target.prefs.screenshotSound = false;
  captureNow();
  ASSERT_EQ(notifier.sent.size(), 1u);
  EXPECT_EQ(notifier.sent[0].title, "Screenshot taken");
  EXPECT_EQ(notifier.sent[0].body, "2 screens captured");
  EXPECT_FALSE(notifier.sent[0].sound);
  // The review still runs its course.
  EXPECT_EQ(tasks.delayedCount(), 1u);
  EXPECT_EQ(reviewNotification(1, true).body, "1 screen captured");
  EXPECT_TRUE(reviewNotification(1, true).sound);
}

TEST_F(Review, ViewerCommands) {
  captureNow();
  auto opened = service->openScreenshotViewer();
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, ordered_json(nullptr));
  EXPECT_FALSE(windows.isVisible(kToastLabel));
  EXPECT_TRUE(windows.isVisible(kViewerLabel));
  EXPECT_TRUE(windows.emitted.empty());

  // A second open re-sends the event and shows with focus.
  EXPECT_TRUE(service->openScreenshotViewer());
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].label, kViewerLabel);
  EXPECT_EQ(windows.calls.back(), "show screenshot-viewer focus");

  EXPECT_EQ(*service->hideScreenshotViewer(), ordered_json(nullptr));
  EXPECT_FALSE(windows.exists(kViewerLabel));
  EXPECT_FALSE(windows.exists(kToastLabel)) << "opening the viewer closed the toast";
  EXPECT_EQ(*service->hideScreenshotToast(), ordered_json(nullptr));
  EXPECT_EQ(windows.calls.back(), "destroy screenshot-toast");

  // Opened again it is created afresh; a failure to show that one is the window system's.
  ASSERT_TRUE(service->openScreenshotViewer());
  EXPECT_EQ(windows.calls.back(), "create screenshot-viewer");
  windows.failShow = true;
  auto failed = service->openScreenshotViewer();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().toJson(), (ordered_json{{"code", "INTERNAL_ERROR"}, {"message", "window is gone"}}));
}

TEST_F(Review, ViewerCreationFailureCarriesTheWindowSystemsMessage) {
  windows.failCreate = true;
  auto failed = service->openScreenshotViewer();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "INTERNAL_ERROR");
  EXPECT_EQ(failed.error().message(), "cannot open display");
}

TEST(ReviewWindows, ToastPosition) {
  struct Case {
    std::optional<MonitorGeometry> primary;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {MonitorGeometry{0, 0, 1920, 1080, 1.0}, {1584, 724}},
      {MonitorGeometry{0, 0, 2560, 1440, 2.0}, {944, 364}},
      {MonitorGeometry{1920, 200, 1920, 1080, 1.0}, {3504, 924}},
      {MonitorGeometry{0, 0, 2560, 1600, 1.5}, {1370, 710}},  // 1706.67 − 336, 1066.67 − 356
      {std::nullopt, {16, 16}},
      {MonitorGeometry{0, 0, 1920, 1080, 0.0}, {16, 16}},
  };
  for (const Case& c : cases) EXPECT_EQ(toastPosition(c.primary), c.expected);
}

TEST(ReviewWindows, WindowProperties) {
  const WindowSpec toast = toastWindowSpec(MonitorGeometry{0, 0, 1920, 1080, 1.0});
  EXPECT_EQ(toast.label, "screenshot-toast");
  EXPECT_EQ(toast.title, "Vorn screenshot");
  EXPECT_EQ(std::pair(toast.width, toast.height), std::pair(320, 300));
  EXPECT_EQ(toast.minSize, std::nullopt);
  EXPECT_EQ(toast.position, std::optional(std::pair(1584, 724)));
  EXPECT_FALSE(toast.resizable);
  EXPECT_FALSE(toast.decorated);
  EXPECT_TRUE(toast.alwaysOnTop);
  EXPECT_FALSE(toast.focus);
  EXPECT_TRUE(toast.skipTaskbar);

  const WindowSpec viewer = viewerWindowSpec();
  EXPECT_EQ(viewer.label, "screenshot-viewer");
  EXPECT_EQ(viewer.title, "Review screenshot");
  EXPECT_EQ(std::pair(viewer.width, viewer.height), std::pair(960, 640));
  EXPECT_EQ(viewer.minSize, std::optional(std::pair(480, 360)));
  EXPECT_EQ(viewer.position, std::nullopt);
  EXPECT_TRUE(viewer.resizable);
  EXPECT_TRUE(viewer.decorated);
  EXPECT_TRUE(viewer.alwaysOnTop);
  EXPECT_TRUE(viewer.focus);
  EXPECT_FALSE(viewer.skipTaskbar);
}

TEST(DataUrl, Base64WithPadding) {
  auto enc = [](std::string_view s) {
    return base64Encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  const std::uint8_t high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(high), "+/+/");
}

}  // namespace
}  // namespace vorn::testing
