#include "commands/commands.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/ingest/registration.h"
#include "core/screenshots/screenshot_service.h"
#include "core/store/store.h"
#include "core/tracker/tracker.h"

namespace vorn {
namespace {

using enum RunsOn;

// Timer commands that answer a fresh snapshot and wake the sync loop after a success.
Handler timerCommand(Tracker& tracker, std::function<void()> wake, std::function<Status(Tracker&)> op) {
  return [&tracker, wake = std::move(wake), op = std::move(op)](const Args&) -> Result<ordered_json> {
    RETURN_IF_ERROR(op(tracker));
    if (wake) wake();
    return tracker.snapshot();
  };
}

}  // namespace

Result<ordered_json> openExternal(LinkOpener& opener, const std::string& url) {
  // Exact, case-sensitive prefixes on the raw bytes: "HTTPS://", "mailto:" and "file:" stay
  // out, while "http://" alone passes.
  const bool web = url.compare(0, 8, "https://") == 0 || url.compare(0, 7, "http://") == 0;
  if (!web) return fail(AppError::other("Only web links can be opened"));
  Status opened = opener.open(url);
  if (!opened) return fail(AppError::other(opened.error().message()));
  return ordered_json(nullptr);
}

Result<ordered_json> signOut(Tracker& tracker, const DeliverFn& deliver, const std::function<Status()>& deleteDeviceKey,
                             bool discardUndelivered, const std::function<std::int64_t()>& inReview) {
  Store& store = tracker.store();
  const auto deadline = std::chrono::steady_clock::now() + kSignOutDeliveryLimit;
  tracker.beginSignOut();
  struct EndSignOut {
    Tracker& tracker;
    ~EndSignOut() { tracker.endSignOut(); }
  } endSignOut{tracker};
  // A pass, then a refusal while anything is still queued (unless the user let it go).
  auto deliverOrRefuse = [&]() -> Status {
    auto undelivered = [&]() -> Result<std::int64_t> {
      ASSIGN_OR_RETURN(std::int64_t events, store.outbox_count());
      ASSIGN_OR_RETURN(std::int64_t screenshots, store.screenshot_count());
      return events + screenshots + (inReview ? inReview() : 0);
    };
    ASSIGN_OR_RETURN(std::int64_t left, undelivered());
    // One pass moves at most one batch, and a running timer queues its samples meanwhile: passes
    // go on while they make headway, and stop at the first that moves nothing (server down).
    for (std::int64_t before = -1; deliver && left > 0 && (before < 0 || left < before);) {
      const auto time =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (time <= std::chrono::milliseconds(0)) break;
      if (!deliver(time)) break;
      before = left;
      ASSIGN_OR_RETURN(left, undelivered());
    }
    if (discardUndelivered || left == 0) return ok();
    return fail(AppError::undelivered(left));
  };
  // The backlog goes before the timer is stopped, so that a refusal leaves the timer running.
  if (tracker.sessionSummary() && !discardUndelivered) RETURN_IF_ERROR(deliverOrRefuse());
  // A stop that could not be stored leaves the timer running; wiping under it would leave a
  // session with no account ticking into the next one's queue.
  if (tracker.sessionSummary()) RETURN_IF_ERROR(tracker.stopSession("user"));
  RETURN_IF_ERROR(deliverOrRefuse());
  RETURN_IF_ERROR(store.clear_account_data());
  if (deleteDeviceKey) RETURN_IF_ERROR(deleteDeviceKey());
  tracker.signOutReset();
  tracker.pushState();
  return tracker.snapshot();
}

void registerCommands(Dispatcher& d, const CommandContext& c) {
  WindowHost& windows = c.windows;
  LinkOpener& opener = c.opener;
  Tracker& tracker = c.tracker;
  ScreenshotService& shots = c.screenshots;
  const std::function<void()> wake = c.wake;

  d.add({"get_state", {}, EventLoop, [&tracker](const Args&) -> Result<ordered_json> { return tracker.snapshot(); }});
  d.add({"start_timer",
         {{"projectId", ArgType::String, {}},
          {"projectName", ArgType::String, {}},
          {"taskId", ArgType::OptionalString, {}},
          {"taskName", ArgType::OptionalString, {}}},
         EventLoop,
         [&tracker](const Args& a) {
           // startTimer wakes the sync loop itself.
           return tracker.startTimer(a.string("projectId"), a.string("projectName"), a.optString("taskId"),
                                     a.optString("taskName"));
         }});
  d.add({"pause_timer", {}, EventLoop, timerCommand(tracker, wake, [](Tracker& t) { return t.pauseTimer(); })});
  d.add({"resume_timer", {}, EventLoop, timerCommand(tracker, wake, [](Tracker& t) { return t.resumeTimer(); })});
  d.add({"stop_timer", {}, EventLoop, timerCommand(tracker, wake, [](Tracker& t) { return t.stopSession("user"); })});
  d.add({"resolve_idle", {{"discard", ArgType::Bool, {}}}, EventLoop, [&tracker](const Args& a) {
           return tracker.resolveIdle(a.boolean("discard"));
         }});
  d.add({"force_sync", {}, EventLoop, [wake](const Args&) -> Result<ordered_json> {
           if (wake) wake();
           return ordered_json(nullptr);
         }});
  // On the pool: it may wait for a delivery pass, which must not freeze the windows.
  d.add({"sign_out",
         {{"discardUndelivered", ArgType::OptionalBool, {}}},
         Background,
         [&tracker, &shots, deliver = c.deliver, deleteKey = c.deleteDeviceKey](const Args& a) {
           const auto inReview = [&shots] {
             std::int64_t images = 0;
             for (const auto& review : shots.pendingReviews()) images += static_cast<std::int64_t>(review.rows.size());
             return images;
           };
           return signOut(tracker, deliver, deleteKey, Args::optBool(a.raw(), "discardUndelivered", false), inReview);
         }});
  // The "Needs your permission" button. On the pool: the desktop's dialog may wait for the
  // user. Refused or not, the state is pushed, so the UI shows what the answer changed; a
  // refusal is also answered as the error.
  d.add({"request_capture_grant", {}, Background, [&tracker, &shots](const Args&) -> Result<ordered_json> {
           const Status granted = shots.requestCaptureGrant();
           tracker.pushFreshState();
           RETURN_IF_ERROR(granted);
           return tracker.snapshot();
         }});
  d.add({"set_preferences",
         {{"preferences",
           ArgType::Object,
           {{"screenshotNotify", ArgType::OptionalBool, {}}, {"screenshotSound", ArgType::OptionalBool, {}}}}},
         EventLoop,
         [&tracker](const Args& a) {
           const json& p = a.object("preferences");
           return tracker.setPreferences(
               Preferences{Args::optBool(p, "screenshotNotify", true), Args::optBool(p, "screenshotSound", true)});
         }});
  d.add({"register_device",
         {{"apiUrl", ArgType::String, {}},
          {"accessToken", ArgType::String, {}},
          {"companyId", ArgType::String, {}},
          {"displayName", ArgType::String, {}}},
         Background,
         [&tracker, registerDevice = c.registerDevice](const Args& a) -> Result<ordered_json> {
           if (!registerDevice) return fail(AppError::other("Device registration is not available"));
           RETURN_IF_ERROR(registerDevice(a.string("apiUrl"), a.string("accessToken"), a.string("companyId"),
                                          a.string("displayName")));
           return tracker.snapshot();
         }});
  d.add({"open_external", {{"url", ArgType::String, {}}}, EventLoop, [&opener](const Args& a) {
           return openExternal(opener, a.string("url"));
         }});
  d.add({"screenshot_review", {}, EventLoop, [&shots](const Args&) { return shots.screenshotReview(); }});
  d.add({"discard_screenshot", {{"captureId", ArgType::String, {}}}, EventLoop, [&shots](const Args& a) {
           return shots.discardScreenshot(a.string("captureId"));
         }});
  d.add({"screenshot_images", {{"captureId", ArgType::String, {}}}, Background, [&shots](const Args& a) {
           return shots.screenshotImages(a.string("captureId"));
         }});
  d.add({"hide_screenshot_toast", {}, EventLoop, [&windows](const Args&) -> Result<ordered_json> {
           // Closed, not hidden: the next capture creates it afresh.
           windows.destroy(kToastLabel);
           return ordered_json(nullptr);
         }});
  d.add({"open_screenshot_viewer", {}, Background, [&shots](const Args&) { return shots.openScreenshotViewer(); }});
  d.add({"hide_screenshot_viewer", {}, EventLoop, [&windows](const Args&) -> Result<ordered_json> {
           windows.destroy(kViewerLabel);
           return ordered_json(nullptr);
         }});
  d.add({"check_update", {}, Background, [config = c.updater, exe = c.executable](const Args&) {
           return checkUpdateCommand(config, exe);
         }});
  d.add({"install_update",
         {},
         Background,
         [&tracker, config = c.updater, exe = c.executable, restart = c.restart](const Args&) {
           // A snapshot without a status is not proof that no timer exists.
           const std::string status = tracker.snapshot().value("status", "");
           return installUpdateCommand(status, config, exe, restart);
         }});
  // Both answer {"enabled": bool}, the preference as it now stands.
  auto startAtLoginAnswer = [](bool enabled) { return ordered_json{{"enabled", enabled}}; };
  d.add({"get_start_at_login",
         {},
         EventLoop,
         [&setting = c.startAtLogin, startAtLoginAnswer](const Args&) -> Result<ordered_json> {
           ASSIGN_OR_RETURN(const bool enabled, setting.enabled());
           return startAtLoginAnswer(enabled);
         }});
  d.add({"set_start_at_login",
         {{"enabled", ArgType::Bool, {}}},
         EventLoop,
         [&setting = c.startAtLogin, startAtLoginAnswer](const Args& a) -> Result<ordered_json> {
           RETURN_IF_ERROR(setting.set(a.boolean("enabled")));
           return startAtLoginAnswer(a.boolean("enabled"));
         }});
}

RegisterDeviceFn deviceRegistration(CredentialStore& credentials, SyncTarget& tracker, std::function<void()> wake) {
  return [&credentials, &tracker, wake = std::move(wake)](const std::string& apiUrl, const std::string& accessToken,
                                                          const std::string& companyId,
                                                          const std::string& displayName) {
    return registerDevice(RegistrationArgs{apiUrl, accessToken, companyId, displayName}, credentials, tracker, wake);
  };
}

}  // namespace vorn
