// The screenshot step of the sync pass against a scripted ingest server and storage URLs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/ingest/sync_fixture.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vorn::testing::dataReply;
using vorn::testing::errorReply;
using vorn::testing::Recorded;
using vorn::testing::Reply;

// Screenshot-step fixture. server_, store_, target_, syncer_, random_ and dir_ come from
// SyncFixture; SetUp adds answers for the two storage PUTs, the complete call and a pending init.
class ScreenshotUploadTest : public vorn::testing::SyncFixture {
 protected:
  // These defaults let every handshake succeed; tests then replace single routes with server_.on
  // or answerInit.
  void SetUp() override {
    SyncFixture::SetUp();
    server_.on("PUT", "/storage/full", Reply{200, "", "text/plain", {}});
    server_.on("PUT", "/storage/thumb", Reply{200, "", "text/plain", {}});
    server_.on("POST", "/ingest/v1/screenshots/complete", dataReply({{"ok", true}}));
    answerInit(dataReply(initAnswer("pending")));
  }

  // Init answer that points the full and thumbnail uploads at this server's storage routes;
  // withUpload false leaves out only uploadUrl.
  nlohmann::json initAnswer(const std::string& status, bool withUpload = true) {
    nlohmann::json a = {{"screenshotId", "srv-1"}, {"status", status}};
    if (withUpload) a["uploadUrl"] = server_.url() + "/storage/full";
    a["thumbnailUploadUrl"] = server_.url() + "/storage/thumb";
    return a;
  }

  void answerInit(Reply reply) { server_.on("POST", "/ingest/v1/screenshots/init", reply); }

  // A queued row with its two files; `n` orders the captures.
  PendingScreenshot addRow(int n, std::int64_t attempts = 0, bool writeImage = true, bool writeThumb = true) {
    // The event id, capture minute and file names all derive from n, which must be a single digit.
    // For example, n=3 gives 10:03, full3.jpg and thumb3.jpg; odd n uses monitor 1, and n=0 has no
    // activity percent.
    PendingScreenshot row;
    row.event_id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
    row.session_id = "s-1";
    row.captured_at = "2025-01-01T10:0" + std::to_string(n) + ":00+00:00";
    row.monitor_index = n % 2;
    row.width = 1920;
    row.height = 1080;
    row.activity_percent = n == 0 ? std::nullopt : std::optional<double>(42.5);
    row.image_path = (dir_ / ("full" + std::to_string(n) + ".jpg")).string();
    row.thumb_path = (dir_ / ("thumb" + std::to_string(n) + ".jpg")).string();
    if (writeImage) std::ofstream(row.image_path, std::ios::binary) << "FULL" << n;
    if (writeThumb) std::ofstream(row.thumb_path, std::ios::binary) << "THUMB" << n;
    store_->insert_screenshots({row});
    // Attempts can only be set after insertion, through update_screenshot, and the returned copy
    // is patched to match.
    if (attempts) {
      EXPECT_TRUE(store_->update_screenshot(row.event_id, std::nullopt, attempts));
    }
    row.attempts = attempts;
    return row;
  }

  // Reads up to 100 queued rows, more than any test here creates.
  std::vector<PendingScreenshot> rows() { return store_->read_screenshots(100).value(); }
  // Starts a case of a table afresh: an empty queue, no requests seen, the default answers
  // and a new loop.
  void freshCase() {
    // Running SetUp again re-registers the default routes that an earlier case replaced.
    for (const auto& r : rows()) ASSERT_TRUE(store_->remove_screenshot(r));
    server_.clearRequests();
    SetUp();
  }
  std::size_t count(const std::string& path) { return server_.requestsTo(path).size(); }
  // Runs only the screenshot step, with the credentials left on the target by the fixture; tests
  // that need the whole pass call runOnce instead.
  Status step() { return syncer_->upload_screenshots(*target_->config, *target_->deviceKey); }
};

TEST_F(ScreenshotUploadTest, HandshakeUploadsBothFilesAndRemovesTheRow) {
  const auto row = addRow(1);
  ASSERT_TRUE(step());
  const auto init = server_.requestsTo("/ingest/v1/screenshots/init").at(0);
  // monitorIndex 1 follows from n=1 being odd, and activityPercent 42.5 from n not being 0.
  EXPECT_EQ(nlohmann::json::parse(init.body), (nlohmann::json{{"eventId", row.event_id},
                                                              {"trackingSessionId", "s-1"},
                                                              {"capturedAt", row.captured_at},
                                                              {"monitorIndex", 1},
                                                              {"width", 1920},
                                                              {"height", 1080},
                                                              {"activityPercent", 42.5},
                                                              {"contentType", "image/jpeg"}}));
  EXPECT_EQ(init.header("x-device-id"), "dev-1");
  EXPECT_EQ(server_.requestsTo("/storage/full").at(0).body, "FULL1");
  EXPECT_EQ(server_.requestsTo("/storage/thumb").at(0).body, "THUMB1");
  // complete carries only the screenshotId taken from the init answer.
  EXPECT_EQ(server_.requestsTo("/ingest/v1/screenshots/complete").at(0).body, R"({"screenshotId":"srv-1"})");
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(std::filesystem::exists(row.image_path));
  EXPECT_FALSE(std::filesystem::exists(row.thumb_path));
}

// An available answer ends the handshake at init: there are no PUTs and no complete call, yet the
// row and its file are removed.
TEST_F(ScreenshotUploadTest, AvailableSkipsUploadAndCompletion) {
  const auto row = addRow(0);
  answerInit(dataReply(initAnswer("available")));
  ASSERT_TRUE(step());
  // Row 0 has no activity percent, which is sent as JSON null.
  EXPECT_EQ(nlohmann::json::parse(server_.requestsTo("/ingest/v1/screenshots/init").at(0).body)["activityPercent"],
            nullptr);
  EXPECT_EQ(count("/storage/full") + count("/storage/thumb") + count("/ingest/v1/screenshots/complete"), 0u);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(std::filesystem::exists(row.image_path));
}

// Without uploadUrl the full image is not PUT, yet it is still read. A missing image file
// therefore fails the row as Other and counts one attempt.
TEST_F(ScreenshotUploadTest, WithoutUploadUrlTheImageIsStillRead) {
  answerInit(dataReply(initAnswer("pending", /*withUpload=*/false)));
  addRow(1);
  ASSERT_TRUE(step());
  EXPECT_EQ(count("/storage/full"), 0u);
  EXPECT_EQ(count("/storage/thumb"), 1u);
  EXPECT_EQ(count("/ingest/v1/screenshots/complete"), 1u);
  EXPECT_TRUE(rows().empty());

  addRow(2, 0, /*writeImage=*/false);
  auto missing = step();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
  EXPECT_EQ(rows().at(0).attempts, 1);
}

// Only the thumbnail is optional: without it the thumb PUT is skipped and the row still completes.
TEST_F(ScreenshotUploadTest, MissingThumbnailIsNoError) {
  addRow(1, 0, true, /*writeThumb=*/false);
  ASSERT_TRUE(step());
  EXPECT_EQ(count("/storage/full"), 1u);
  EXPECT_EQ(count("/storage/thumb"), 0u);
  EXPECT_EQ(count("/ingest/v1/screenshots/complete"), 1u);
  EXPECT_TRUE(rows().empty());
}

// An answer to one handshake request of one row.
struct RouteCase {
  const char* path;
  Reply reply;
};

// Label for SCOPED_TRACE, such as "/ingest/v1/screenshots/init 404".
std::string describe(const RouteCase& c) { return std::string(c.path) + " " + std::to_string(c.reply.status); }

// Each refusal drops the refused row and both its files with no retry, and the pass goes on to row
// 2. A 409 with VALIDATION_ERROR counts as a refusal here, whereas a 409 with CONFLICT in
// ServerErrorsAreCountedAndEndThePass is counted and kept.
TEST_F(ScreenshotUploadTest, RefusalsGiveTheRowUpAtOnceAndGoOn) {
  const RouteCase cases[] = {
      {"/ingest/v1/screenshots/init", errorReply(400, "BAD_REQUEST", "bad")},
      {"/ingest/v1/screenshots/init", errorReply(404, "RESOURCE_NOT_FOUND", "no such session")},
      {"/ingest/v1/screenshots/init", errorReply(413, "HTTP_ERROR", "too large")},
      {"/ingest/v1/screenshots/init", errorReply(422, "VALIDATION_ERROR", "bad width")},
      {"/ingest/v1/screenshots/init", errorReply(409, "VALIDATION_ERROR", "bad width")},
      {"/ingest/v1/screenshots/complete", errorReply(404, "RESOURCE_NOT_FOUND", "gone")},
      {"/ingest/v1/screenshots/complete", errorReply(422, "VALIDATION_ERROR", "bad")},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(describe(c));
    freshCase();
    const auto refused = addRow(1);
    addRow(2);
    int calls = 0;
    // Only the first call on the route gets the refusal; later calls get a successful data reply,
    // so row 2 completes.
    server_.on("POST", c.path,
               [&](const Recorded&) { return ++calls == 1 ? c.reply : dataReply(initAnswer("pending")); });
    ASSERT_TRUE(step());
    EXPECT_EQ(count("/ingest/v1/screenshots/init"), 2u) << "the next row goes in the same pass";
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(std::filesystem::exists(refused.image_path));
    EXPECT_FALSE(std::filesystem::exists(refused.thumb_path));
  }
}

// Auth, proxy and redirect answers on either POST keep every row and file, charge no attempts, and
// fail the pass with the normal backoff.
TEST_F(ScreenshotUploadTest, AnswersAboutAccessKeepRowsAndFilesAndFailThePass) {
  const Reply redirect{302, "", "text/html", {{"Location", "https://elsewhere.example/"}}};
  const RouteCase cases[] = {
      {"/ingest/v1/screenshots/init", errorReply(401, "INVALID_TOKEN", "Invalid device credentials")},
      {"/ingest/v1/screenshots/init", errorReply(403, "FORBIDDEN", "no")},
      {"/ingest/v1/screenshots/init", Reply{407, "<html/>", "text/html", {}}},
      {"/ingest/v1/screenshots/init", redirect},
      {"/ingest/v1/screenshots/complete", errorReply(401, "INVALID_TOKEN", "Invalid device credentials")},
      {"/ingest/v1/screenshots/complete", errorReply(403, "PERMISSION_DENIED", "no")},
      {"/ingest/v1/screenshots/complete", Reply{407, "", "text/plain", {}}},
      {"/ingest/v1/screenshots/complete", redirect},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(describe(c));
    freshCase();
    // The first row starts at 2 attempts, so a sum still equal to 2 shows that neither row was
    // charged.
    const auto first = addRow(1, 2);
    const auto second = addRow(2);
    server_.on("POST", c.path, c.reply);
    // With a uniform draw of 0, the first backoff comes out at exactly 1000 ms.
    random_.queueUniform(0);
    EXPECT_EQ(syncer_->runOnce(), 1000ms) << "the usual backoff";
    EXPECT_EQ(syncer_->failures(), 1u);
    EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(false, false)) << "delivery is not working";
    EXPECT_EQ(count("/ingest/v1/screenshots/init"), 1u) << "the other rows would get the same answer";
    EXPECT_EQ(count("/ingest/v1/policy"), 1u) << "the rest of the pass still ran";
    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].attempts + left[1].attempts, 2) << "attempts are not counted against the rows";
    for (const auto& row : {first, second}) {
      EXPECT_TRUE(std::filesystem::exists(row.image_path));
      EXPECT_TRUE(std::filesystem::exists(row.thumb_path));
    }
  }
}

// A failing PUT, whether a storage 403 or an unreachable host, keeps the head row uncounted and
// moves it behind later captures, while the rows after it still upload and the heartbeat still
// goes out.
TEST_F(ScreenshotUploadTest, AFailingUploadMovesItsRowBehindAndTheHeartbeatStillGoes) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(vorn::testing::closedPort()) + "/storage";
  for (const std::string& brokenUrl : {server_.url() + "/storage/denied", unreachable}) {
    SCOPED_TRACE(brokenUrl);
    freshCase();
    server_.on("PUT", "/storage/denied", Reply{403, "<Error>AccessDenied</Error>", "application/xml", {}});
    server_.on("POST", "/ingest/v1/heartbeat", dataReply({{"policy", nlohmann::json::object()}}));
    const auto head = addRow(1);
    addRow(2);
    addRow(3);
    std::vector<std::string> initOrder;
    // Records the order of init calls and sends only the head row's upload to the broken URL.
    server_.on("POST", "/ingest/v1/screenshots/init", [&](const Recorded& r) {
      const std::string id = nlohmann::json::parse(r.body)["eventId"];
      initOrder.push_back(id);
      auto answer = initAnswer("pending");
      if (id == head.event_id) answer["uploadUrl"] = brokenUrl;
      return dataReply(answer);
    });
    target_->startSession("s-1");

    syncer_->runOnce();
    EXPECT_EQ(count("/ingest/v1/heartbeat"), 1u) << "the heartbeat arrives in that pass";
    EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(false, false));
    auto left = rows();
    ASSERT_EQ(left.size(), 1u) << "the rows behind the head went";
    EXPECT_EQ(left[0].event_id, head.event_id);
    EXPECT_EQ(left[0].attempts, 0) << "network failures are not counted";
    EXPECT_TRUE(std::filesystem::exists(head.image_path));

    // A later capture goes before the row that failed.
    const auto later = addRow(4);
    initOrder.clear();
    syncer_->runOnce();
    // The later capture is sent first and the head row second, although the head row was captured
    // earlier.
    EXPECT_EQ(initOrder, (std::vector<std::string>{later.event_id, head.event_id}));
    EXPECT_EQ(rows().size(), 1u);
  }
}

// A 500, a 429 or a 409 with CONFLICT charges one attempt to the head row only and ends the step
// before row 2 is tried.
TEST_F(ScreenshotUploadTest, ServerErrorsAreCountedAndEndThePass) {
  for (int status : {500, 429, 409}) {
    SCOPED_TRACE(status);
    freshCase();
    addRow(1);
    addRow(2);
    answerInit(errorReply(status, "CONFLICT", "try later"));
    auto result = step();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), status);
    EXPECT_EQ(count("/ingest/v1/screenshots/init"), 1u) << "the later rows wait";
    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].attempts, 1);
    EXPECT_EQ(left[1].attempts, 0);
  }
}

// With 29 attempts already recorded, one more server error drops the row and its files, and the
// step goes on to the next row and returns success.
TEST_F(ScreenshotUploadTest, TwentyNinthFailureGivesUp) {
  const auto old = addRow(1, 29);
  addRow(2);
  int calls = 0;
  server_.on("POST", "/ingest/v1/screenshots/init", [&](const Recorded&) {
    // The old row's init fails with 500; the next row's init is answered available, so that row is
    // removed too.
    return ++calls == 1 ? errorReply(500, "INTERNAL", "boom") : dataReply(initAnswer("available"));
  });
  ASSERT_TRUE(step());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(std::filesystem::exists(old.image_path));

  // 28 earlier failures: this one is the 29th and is only counted.
  addRow(3, 28);
  answerInit(errorReply(503, "UNAVAILABLE", "later"));
  ASSERT_FALSE(step());
  EXPECT_EQ(rows().at(0).attempts, 29);
}

// A storage 403 counts as a network failure, not a refusal: attempts stay at 3, the row keeps the
// server id from init, complete is never called, and the pass backs off 1000 ms.
TEST_F(ScreenshotUploadTest, StorageRefusalIsNetworkUncountedAndOffline) {
  const auto row = addRow(1, 3);
  server_.on("PUT", "/storage/full", Reply{403, "<Error>AccessDenied</Error>", "application/xml", {}});
  random_.queueUniform(0);
  EXPECT_EQ(syncer_->runOnce(), 1000ms);
  EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(false, false));
  const auto left = rows();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].attempts, 3);
  EXPECT_EQ(left[0].screenshot_id, "srv-1") << "the server identifier is recorded";
  EXPECT_EQ(count("/ingest/v1/screenshots/complete"), 0u);
  EXPECT_TRUE(std::filesystem::exists(row.image_path));
}

TEST_F(ScreenshotUploadTest, UploadUrlOfAnotherSchemeFailsAsNetworkAndWritesNothing) {
  addRow(1);
  const auto target = dir_ / "stolen.jpg";
  answerInit(dataReply({{"screenshotId", "srv-1"}, {"status", "pending"}, {"uploadUrl", "file://" + target.string()}}));
  auto result = step();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(rows().at(0).attempts, 0);
}

// Screenshots wait while the event outbox holds anything. Once the batch is accepted, a pass
// handles three rows, oldest first, and the next pass clears the last two.
TEST_F(ScreenshotUploadTest, PassUploadsOnlyWithAnEmptyOutboxThreeAtATime) {
  for (int n = 1; n <= 5; ++n) addRow(n);
  appendEvents(1);
  // A batch reply that accepts nothing leaves the appended event in the outbox, so this pass sends
  // no screenshot init.
  server_.on("POST", "/ingest/v1/events/batch",
             dataReply({{"accepted", 0}, {"duplicates", 0}, {"rejected", 0}, {"results", nlohmann::json::array()}}));
  syncer_->runOnce();
  EXPECT_EQ(count("/ingest/v1/screenshots/init"), 0u);

  server_.on("POST", "/ingest/v1/events/batch", vorn::testing::acceptAll);
  syncer_->runOnce();
  EXPECT_EQ(count("/ingest/v1/screenshots/init"), 3u);
  ASSERT_EQ(rows().size(), 2u);
  // Rows 1 to 3 went in the previous pass, so the oldest row left is capture 4 at 10:04.
  EXPECT_EQ(rows()[0].captured_at, "2025-01-01T10:04:00+00:00");
  syncer_->runOnce();
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace vorn
