// The command handlers over the real tracker: answers, error objects, the sync wake and
// the sign-out order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "platform/unsupported.h"

namespace vorn::testing {
namespace {

using Handlers = CommandTest;

// Before `configure`, start fails as `NOT_CONFIGURED`, and pause and resume find no session. Stop
// still succeeds, and only that success wakes the sync loop, so the count is 1.
TEST_F(Handlers, TimerCommandsAnswerSnapshotsAndWakeOnlyOnSuccess) {
  EXPECT_EQ(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).dump(),
            R"({"error":{"code":"NOT_CONFIGURED","message":"Not signed in on this device"}})");
  EXPECT_EQ(call("pause_timer").dump(), R"({"error":{"code":"INVALID_STATE","message":"No timer running"}})");
  EXPECT_EQ(call("resume_timer").dump(), R"({"error":{"code":"INVALID_STATE","message":"No timer running"}})");
  EXPECT_EQ(call("stop_timer")["ok"]["status"], "stopped") << "stop without a session succeeds";
  EXPECT_EQ(wakes, 1) << "only the stop succeeded";

  configure();
  // The count is reset so the check below covers only the configured run.
  wakes = 0;
  auto started = call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  EXPECT_EQ(started["ok"]["status"], "running");
  EXPECT_TRUE(started["ok"]["session"]["taskId"].is_null());
  EXPECT_TRUE(started["ok"]["session"]["taskName"].is_null());
  // A second start while running is refused, and the refusal adds no wake. The count is 4: start,
  // pause, resume and stop.
  EXPECT_EQ(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}})["error"]["message"],
            "A timer is already running");
  EXPECT_EQ(call("pause_timer")["ok"]["status"], "paused");
  EXPECT_EQ(call("resume_timer")["ok"]["status"], "running");
  EXPECT_EQ(call("stop_timer")["ok"]["status"], "stopped");
  EXPECT_EQ(wakes, 4) << "start wakes by itself, then pause, resume and stop";
  // `read_batch(10)` has room for more than the four events queued. The last one, `events[3]`,
  // carries the reason `"user"`.
  auto events = store->read_batch(10).value();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].payload["reason"], "user");
}

TEST_F(Handlers, GetStateAndPreferences) {
  auto state = call("get_state");
  EXPECT_EQ(state["ok"]["configured"], false);
  // Only `screenshotSound` is sent, so `screenshotNotify` keeps its value of true. The merged
  // object is both answered and stored under `"preferences"`, with its members in the same order.
  auto prefs = call("set_preferences", json{{"preferences", {{"screenshotSound", false}}}});
  EXPECT_EQ(prefs["ok"]["preferences"].dump(), R"({"screenshotNotify":true,"screenshotSound":false})");
  EXPECT_EQ(store->kv_get("preferences").value(), R"({"screenshotNotify":true,"screenshotSound":false})");
}

// All three ways of not asking for a discard (key absent, false, null) must refuse the sign-out
// and leave everything as it was.
TEST_F(Handlers, SignOutWithUndeliveredRecordsRefusesAndChangesNothing) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  // The queued `session.start` plus this screenshot row make the "2 records" in the refusal.
  store->insert_screenshots(
      {PendingScreenshot{"e", "s", "2025-01-01T00:00:00+00:00", 0, 1, 1, std::nullopt, (dir.path() / "a.jpg").string(),
                         (dir.path() / "a_thumb.jpg").string(), std::nullopt, 0}});

  for (const json& args :
       {json::object(), json{{"discardUndelivered", false}}, json{{"discardUndelivered", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    // The list is cleared on each loop, so each sign-out is checked for exactly one delivery pass
    // of its own.
    deliveryLimits.clear();
    EXPECT_EQ(call("sign_out", args).dump(),
              R"({"error":{"code":"UNDELIVERED","message":"2 records have not reached the server yet"}})");
    ASSERT_EQ(deliveryLimits.size(), 1u) << "one pass, and the timer is not stopped after a refusal";
    EXPECT_LE(deliveryLimits[0], kSignOutDeliveryLimit);
    // Nothing was undone: the timer still runs, the device is still configured, both rows remain
    // and no key was deleted.
    EXPECT_EQ(call("get_state")["ok"]["status"], "running");
    EXPECT_EQ(call("get_state")["ok"]["configured"], true);
    EXPECT_EQ(store->outbox_count().value(), 1);
    EXPECT_EQ(store->screenshot_count().value(), 1);
    EXPECT_EQ(keyDeletions, 0);
  }
}

TEST_F(Handlers, SignOutDeliversFirstThenStopsAndDeliversTheStop) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  std::vector<std::string> delivered;
  // The hook stands in for the server by taking and deleting everything queued. The order it sees
  // proves the backlog went out before the stop was queued, with one pass for each.
  deliverHook = [&] {
    std::vector<std::string> ids;
    const auto batch = store->read_batch(100).value();
    for (const auto& e : batch) {
      delivered.push_back(e.type);
      ids.push_back(e.event_id);
    }
    ASSERT_TRUE(store->delete_events(ids));
  };
  auto out = call("sign_out");
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(delivered, (std::vector<std::string>{"session.start", "session.stop"}));
  EXPECT_EQ(deliveryLimits.size(), 2u);
  EXPECT_EQ(keyDeletions, 1);
}

// A sign-out may wait long for delivery; a timer started meanwhile would run, and queue, for
// a user who is no longer signed in. Before and after the stop, starts are refused; once a
// sign-out has given up, they work again.
TEST_F(Handlers, NoTimerStartsWhileSignOutIsUnderWay) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  std::vector<std::string> starts;
  bool drain = true;
  // The hook tries a start inside every delivery pass, that is, during the sign-out. This covers
  // both the pass before the stop and the pass after it.
  deliverHook = [&] {
    starts.push_back(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).dump());
    if (!drain) return;
    std::vector<std::string> ids;
    const auto batch = store->read_batch(100).value();
    for (const auto& e : batch) ids.push_back(e.event_id);
    ASSERT_TRUE(store->delete_events(ids));
  };
  const auto out = call("sign_out");
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  const std::string refused = R"({"error":{"code":"INVALID_STATE","message":"Signing out: no timer can start now"}})";
  // Two passes were made, so there were two attempts, and both got the same signing-out refusal.
  EXPECT_EQ(starts, std::vector<std::string>(2, refused));
  EXPECT_EQ(call("get_state")["ok"]["status"], "stopped");
  EXPECT_FALSE(store->kv_get("session").value());
  EXPECT_EQ(store->outbox_count().value(), 0);

  // A sign-out refused for what is left undelivered lets timers start again.
  configure();
  // With `drain` false the hook deletes nothing. The appended sample stays undelivered, so this
  // sign-out refuses after one pass, and the start is allowed again afterwards.
  drain = false;
  ASSERT_TRUE(store->append_event("activity.sample", json::object()));
  starts.clear();
  EXPECT_TRUE(call("sign_out").contains("error"));
  EXPECT_EQ(starts, std::vector<std::string>{refused});
  EXPECT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
}

TEST_F(Handlers, SignOutWhoseStopCannotBeStoredWipesNothing) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  // The trigger aborts every insert of a `session.stop` row, so the sign-out cannot record its
  // stop.
  ASSERT_EQ(sqlite3_exec(store->connection(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON outbox WHEN NEW.type = 'session.stop' "
                         "BEGIN SELECT RAISE(ABORT, 'no'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Even with `discardUndelivered` true, the failed stop ends the sign-out before any wipe or key
  // deletion.
  const auto out = call("sign_out", json{{"discardUndelivered", true}});
  EXPECT_TRUE(out.contains("error")) << out.dump();
  EXPECT_EQ(call("get_state")["ok"]["status"], "running");
  EXPECT_EQ(call("get_state")["ok"]["configured"], true);
  EXPECT_EQ(store->outbox_count().value(), 1) << "the session's start is still queued";
  EXPECT_EQ(keyDeletions, 0);
}

TEST_F(Handlers, SignOutPassesGoOnWhileTheyMakeHeadway) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  // Each pass takes one event, as a server taking one batch of a long backlog would.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->append_event("activity.sample", json{{"n", i}}));
  deliverHook = [&] {
    const auto batch = store->read_batch(1).value();
    if (!batch.empty()) {
      ASSERT_TRUE(store->delete_events({batch[0].event_id}));
    }
  };
  const auto out = call("sign_out");
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(deliveryLimits.size(), 5u) << "four passes for the backlog, one for the stop";
  EXPECT_EQ(keyDeletions, 1);
}

TEST_F(Handlers, SignOutWipesTheAccountAndKeepsPreferences) {
  configure();
  ASSERT_TRUE(call("set_preferences", json{{"preferences", {{"screenshotNotify", false}}}}).contains("ok"));
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  // 90 seconds pass while running, so the `todaySeconds` of 0 below shows that today's total was
  // wiped.
  clock.advance(std::chrono::seconds(90));
  store->insert_screenshots({PendingScreenshot{"e", "s", "2025-01-01T00:00:00+00:00", 0, 1, 1, std::nullopt,
                                               "/none.jpg", "/none_thumb.jpg", std::nullopt, 0}});
  const int wakesBefore = wakes;

  // Discarding skips the undelivered refusal, but one pass still tries to deliver the stop before
  // the wipe removes it.
  auto out = call("sign_out", json{{"discardUndelivered", true}});
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(deliveryLimits.size(), 1u) << "the stop is still tried";
  EXPECT_EQ(out["ok"]["configured"], false);
  EXPECT_EQ(out["ok"]["status"], "stopped");
  EXPECT_EQ(out["ok"]["todaySeconds"], 0);
  EXPECT_EQ(out["ok"]["preferences"]["screenshotNotify"], false);
  EXPECT_EQ(keyDeletions, 1);
  EXPECT_EQ(wakes, wakesBefore) << "sign-out does not wake the sync loop";
  EXPECT_EQ(store->outbox_count().value(), 0) << "the stop event went with the wipe";
  EXPECT_EQ(store->screenshot_count().value(), 0);
  // These account rows are gone, while `"preferences"` and `"next_sequence"` are kept.
  for (const char* key : {"config", "policy", "session", "today"}) EXPECT_EQ(store->kv_get(key).value(), std::nullopt);
  EXPECT_TRUE(store->kv_get("preferences").value().has_value());
  EXPECT_EQ(store->kv_get("next_sequence").value(), "3");
  // The last pushed state already reports the device as unconfigured.
  EXPECT_EQ(windows.payloads("tracker://state").back()["configured"], false);
}

TEST_F(Handlers, SignOutReportsAKeychainFailureAfterTheWipe) {
  configure();
  ASSERT_EQ(store->outbox_count().value(), 0) << "nothing undelivered";
  // The key deletion fails only after the rows are wiped. The error wraps the platform text, and
  // the in-memory state still says configured, so a second sign-out can finish once the failure is
  // gone.
  keyFailure = "Couldn't access platform secure storage: no D-Bus";
  auto out = call("sign_out");
  EXPECT_EQ(
      out.dump(),
      R"({"error":{"code":"KEYCHAIN_ERROR","message":"Secure storage error: Couldn't access platform secure storage: no D-Bus"}})");
  EXPECT_EQ(store->kv_get("config").value(), std::nullopt) << "the rows are already gone";
  EXPECT_EQ(call("get_state")["ok"]["configured"], true) << "the in-memory state is left as it was";
  keyFailure.reset();
  EXPECT_EQ(call("sign_out")["ok"]["configured"], false) << "a repeated sign-out succeeds";
}

TEST_F(Handlers, SignOutReportsAStorageFailure) {
  configure();
  // Without the screenshots table the wipe fails. The `rfind` at position 0 checks the message
  // prefix, and no key is deleted.
  ASSERT_EQ(sqlite3_exec(store->connection(), "DROP TABLE screenshots", nullptr, nullptr, nullptr), SQLITE_OK);
  auto out = call("sign_out");
  EXPECT_EQ(out["error"]["code"], "STORAGE_ERROR");
  EXPECT_EQ(out["error"]["message"].get<std::string>().rfind("Local storage error: ", 0), 0u);
  EXPECT_EQ(keyDeletions, 0) << "nothing further happens";
}

// The image files left in the screenshots folder.
std::size_t imageFiles(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  // The comparison adds 1 for each `.jpg` entry and 0 otherwise.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) n += entry.path().extension() == ".jpg";
  return n;
}

TEST_F(Handlers, ACaptureThatSignOutOvertakesNeverReachesTheQueue) {
  configure();
  ASSERT_TRUE(call("set_preferences", json{{"preferences", {{"screenshotNotify", false}}}}).contains("ok"));
  displays.addMonitor({MonitorRect{0, 0, 64, 48, true, "ONE"}});
  // The capture was decided before the sign-out and is still grabbing when it lands.
  const CaptureJob job{"s-1", clock.now(), std::nullopt, store->account_generation()};
  // The closed gate holds the capture thread inside its grab. `waitForArrivals` makes sure the
  // grab has started before the sign-out runs, giving up after 30 seconds.
  displays.grabGate().close();
  std::thread capture([&] { shots->capture(job); });
  ASSERT_TRUE(displays.grabGate().waitForArrivals(1, std::chrono::seconds(30)));
  auto out = call("sign_out");
  displays.grabGate().open();
  capture.join();
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  // Once released, the late capture stores no row and leaves no image behind.
  EXPECT_EQ(store->screenshot_count().value(), 0);
  EXPECT_EQ(imageFiles(dir.path() / "screenshots"), 0u) << "its files go too";
}

TEST_F(Handlers, AReviewEndingDuringSignOutNeverReachesTheQueue) {
  configure();
  std::filesystem::create_directories(dir.path() / "screenshots");
  PendingScreenshot row{"e-1",
                        "s-1",
                        "2025-01-01T00:00:00+00:00",
                        0,
                        64,
                        48,
                        std::nullopt,
                        (dir.path() / "screenshots" / "c-0.jpg").string(),
                        (dir.path() / "screenshots" / "c-0_thumb.jpg").string(),
                        std::nullopt,
                        0};
  // The files must exist so that the count below shows they were deleted.
  std::ofstream(row.image_path) << "x";
  std::ofstream(row.thumb_path) << "x";
  shots->beginReview("c", {row}, clock.now());
  // An image in its review window is undelivered too.
  EXPECT_EQ(call("sign_out").dump(),
            R"({"error":{"code":"UNDELIVERED","message":"1 record has not reached the server yet"}})");
  ASSERT_EQ(shots->pendingReviews().size(), 1u);
  EXPECT_EQ(keyDeletions, 0);

  // The review's end lands after the wipe, while the device still counts as configured.
  onKeyDeletion = [&] { tasks.runAllDelayed(); };
  auto out = call("sign_out", json{{"discardUndelivered", true}});
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_TRUE(shots->pendingReviews().empty());
  EXPECT_EQ(store->screenshot_count().value(), 0);
  EXPECT_EQ(imageFiles(dir.path() / "screenshots"), 0u);
}

TEST_F(Handlers, RegisterDeviceAnswersTheSnapshot) {
  auto out =
      call("register_device",
           json{{"apiUrl", "http://127.0.0.1:5000/"}, {"accessToken", "t"}, {"companyId", "c"}, {"displayName", "x"}});
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  // The API URL reaches registration as given, trailing slash included.
  EXPECT_EQ(registrations, std::vector<std::string>{"http://127.0.0.1:5000/"});
}

TEST_F(Handlers, InstallUpdateRefusesWhileATimerExists) {
  configure();
  ASSERT_TRUE(call("start_timer", json{{"projectId", "p"}, {"projectName", "P"}}).contains("ok"));
  // A paused timer still exists, so the update is refused.
  ASSERT_TRUE(call("pause_timer").contains("ok"));
  EXPECT_EQ(call("install_update").dump(),
            R"({"error":{"code":"INVALID_STATE","message":"Stop the timer before updating"}})");
}

TEST_F(Handlers, ScreenshotCommandsWithNothingPending) {
  // With nothing pending, review and images answer null, and discarding an unknown capture is
  // refused as already saved.
  EXPECT_EQ(call("screenshot_review").dump(), R"({"ok":null})");
  EXPECT_EQ(call("screenshot_images", json{{"captureId", "x"}}).dump(), R"({"ok":null})");
  EXPECT_EQ(call("discard_screenshot", json{{"captureId", "x"}}).dump(),
            R"({"error":{"code":"INVALID_STATE","message":"Too late: this screenshot was already saved"}})");
}

// The "Needs your permission" button: one request per click, and the answer and the push show
// the capability the desktop reports after it.
TEST_F(Handlers, RequestCaptureGrantAsksOnceAndAnswersTheNewState) {
  displays.setCapability({"portal", CapabilityState::NeedsGrant, "Needs your permission."});
  // Reading the state reports `needs_grant` without asking for a grant.
  EXPECT_EQ(call("get_state")["ok"]["capabilities"]["screenshots"]["state"], "needs_grant");
  EXPECT_EQ(displays.grantRequests(), 0) << "reading the state asks nobody";

  auto out = call("request_capture_grant");
  ASSERT_TRUE(out.contains("ok")) << out.dump();
  EXPECT_EQ(displays.grantRequests(), 1);
  // The answer and the last pushed state both show the capability as reported after the one
  // request.
  EXPECT_EQ(out["ok"]["capabilities"]["screenshots"].dump(), R"({"mechanism":"portal","state":"ok","detail":""})");
  EXPECT_EQ(windows.payloads("tracker://state").back()["capabilities"]["screenshots"]["state"], "ok");
}

TEST_F(Handlers, ARefusedGrantIsAnsweredAsTheErrorAndStillPushed) {
  // No capture at all on this desktop: the request fails with the reason.
  UnsupportedDisplays none(unsupportedCapability("none", "The screen cannot be captured on this desktop."));
  shots = std::make_unique<ScreenshotService>(*store, none, windows, notifier, clock, random, tasks, *tracker,
                                              dir.path() / "screenshots");
  tracker->setScreenshotCapability([this] { return shots->captureCapability(); });
  dispatcher = Dispatcher();
  registerCommands(
      dispatcher,
      CommandContext{windows, opener, *tracker, *shots, {}, {}, {}, UpdaterConfig{}, {}, nullptr, {}, startAtLogin});
  // Pushes are counted first, so exactly one new push is expected even though the request fails.
  const auto pushes = windows.payloads("tracker://state").size();
  EXPECT_EQ(call("request_capture_grant").dump(),
            R"({"error":{"code":"INTERNAL_ERROR","message":"The screen cannot be captured on this desktop."}})");
  const auto pushed = windows.payloads("tracker://state");
  ASSERT_EQ(pushed.size(), pushes + 1);
  EXPECT_EQ(pushed.back()["capabilities"]["screenshots"]["state"], "unsupported");
}

}  // namespace
}  // namespace vorn::testing
