#include <filesystem>
#include <fstream>

#include "tests/unit/store/store_fixture.h"

namespace vorn::testing {
namespace {

class ScreenshotQueueTest : public StoreTest {
 protected:
  // A row whose files would lie in this test's own folder, so removing it never touches
  // anything else on the machine.
  PendingScreenshot row(std::string id, std::string capturedAt, std::optional<double> activity = 42.5) {
    return PendingScreenshot{std::move(id),
                             "session-1",
                             std::move(capturedAt),
                             0,
                             1920,
                             1080,
                             activity,
                             (dir / "none.jpg").string(),
                             (dir / "none_thumb.jpg").string(),
                             std::nullopt,
                             0};
  }
};

TEST_F(ScreenshotQueueTest, InsertSkipsDuplicatesAndFailingRows) {
  // A trigger makes exactly one row's insert fail, like a full disk would.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON screenshots WHEN NEW.event_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto first = row("a", "2025-01-01T00:00:00+00:00");
  auto again = first;
  again.width = 1;
  store->insert_screenshots({first, row("bad", "2025-01-01T00:00:01+00:00"), row("c", "2025-01-01T00:00:02+00:00")});
  store->insert_screenshots({again});
  auto rows = store->read_screenshots(10).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], first);  // first insert wins; defaults NULL and 0
  EXPECT_EQ(rows[1].event_id, "c");
}

TEST_F(ScreenshotQueueTest, ActivityAbsentIsNull) {
  store->insert_screenshots({row("a", "2025-01-01T00:00:00+00:00", std::nullopt)});
  EXPECT_EQ(scalar("SELECT typeof(activity_percent) FROM screenshots"), "null");
  EXPECT_EQ(store->read_screenshots(1).value().at(0).activity_percent, std::nullopt);
}

TEST_F(ScreenshotQueueTest, UpdateKeepsServerIdWhenAbsent) {
  store->insert_screenshots({row("a", "2025-01-01T00:00:00+00:00")});
  ASSERT_TRUE(store->update_screenshot("a", std::string("srv-1"), 0));
  ASSERT_TRUE(store->update_screenshot("a", std::nullopt, 4));
  auto r = store->read_screenshots(1).value().at(0);
  EXPECT_EQ(r.screenshot_id, "srv-1");
  EXPECT_EQ(r.attempts, 4);
}

TEST_F(ScreenshotQueueTest, ReadReturnsTheEarliestCaptures) {
  const char* times[] = {"2025-01-01T00:00:05+00:00", "2025-01-01T00:00:01.500+00:00", "2025-01-01T00:00:03+00:00",
                         "2025-01-01T00:00:01+00:00", "2025-01-01T00:00:04+00:00"};
  for (int i = 0; i < 5; ++i) store->insert_screenshots({row("r" + std::to_string(i), times[i])});
  auto rows = store->read_screenshots(3).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].event_id, "r3");
  EXPECT_EQ(rows[1].event_id, "r1");
  EXPECT_EQ(rows[2].event_id, "r2");
  EXPECT_EQ(store->screenshot_count().value(), 5);
}

TEST_F(ScreenshotQueueTest, RemoveDeletesFilesThenRow) {
  auto r = row("a", "2025-01-01T00:00:00+00:00");
  r.image_path = (dir / "a-0.jpg").string();
  r.thumb_path = (dir / "a-0_thumb.jpg").string();
  std::ofstream(r.image_path) << "jpeg";
  std::ofstream(r.thumb_path) << "jpeg";
  auto gone = row("b", "2025-01-01T00:00:01+00:00");  // its files never existed
  store->insert_screenshots({r, gone});
  ASSERT_TRUE(store->remove_screenshot(r));
  ASSERT_TRUE(store->remove_screenshot(gone));
  EXPECT_FALSE(std::filesystem::exists(r.image_path));
  EXPECT_FALSE(std::filesystem::exists(r.thumb_path));
  EXPECT_EQ(store->screenshot_count().value(), 0);
}

}  // namespace
}  // namespace vorn::testing
