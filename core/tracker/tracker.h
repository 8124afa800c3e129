#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/instant.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/store/store.h"
#include "core/tracker/records.h"
#include "core/tracker/tracker_api.h"
#include "core/tracker/tray_tooltip.h"
#include "platform/platform.h"

namespace vorn {

// The application in front and since when.
struct AppUsage {
  std::string appName;
  std::optional<std::string> processName;
  Instant startedAt;

  bool operator==(const AppUsage&) const = default;
};

// Everything the tracker knows, guarded by the tracker lock.
struct TrackerState {
  Policy policy;
  TodayTotal today;
  std::vector<std::int64_t> screenshotSchedule;
  std::int64_t scheduleBlock = 0;
  std::optional<DeviceConfig> config;
  std::optional<std::string> deviceKey;
  std::optional<ActiveSession> session;
  std::optional<std::string> lastRejection;
  std::optional<AppUsage> currentApp;
  std::optional<Instant> idleSince;
  std::optional<Instant> idleReturnedAt;
  std::uint32_t blockActiveTicks = 0;
  std::uint32_t blockTicks = 0;
  std::int64_t blockIndex = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> lastCursor;
  std::uint32_t sampleTicks = 0;
  std::uint32_t sampleActiveTicks = 0;
  std::uint32_t sampleKeyboardTicks = 0;
  std::uint32_t sampleMouseTicks = 0;
  bool sampleIdle = false;
  std::optional<Instant> lastSyncAt;
  std::uint32_t aliveTicks = 0;
  Preferences preferences;
  bool blocked = false;
  bool online = true;
  // Sign-outs under way.
  std::uint32_t signingOut = 0;
};

// The operating-system services and shared objects the tracker works with. All outlive it.
struct TrackerDeps {
  Store& store;
  const Clock& clock;
  Random& random;
  InputProbe& input;
  ForegroundApp& foreground;
  Notifier& notifier;
  WindowHost& windows;
  std::filesystem::path screenshotsFolder;
};

// Seconds of a session at `t`: the banked seconds plus the current running stretch, which
// counts only from one whole second on, so a clock set back never lowers the total.
std::int64_t elapsedAt(const ActiveSession& session, Instant t);

// The block's activity as a whole percentage, exact halves rounded up; absent without ticks.
std::optional<double> activityPercentOf(std::uint32_t activeTicks, std::uint32_t ticks);

// The one tracker of the process: the timer session, today's total, idle handling, activity,
// the screenshot schedule and the state shown to the UI.
//
// Threading: every operation takes the tracker lock for its own run (the store lock is taken
// inside it, never the reverse). Pushes (tray tooltip, "tracker://state") are made after the
// lock is released; the tooltip has its own lock, never held together with this one. The
// waker and the capture starter are called without the lock.
class Tracker final : public SyncTarget, public ReviewTarget, public std::enable_shared_from_this<Tracker> {
 public:
  // Builds the tracker from the stored records: "config" (and then the device key), "policy",
  // "preferences", "today"; then closes a session left by an earlier run. A record that does
  // not decode counts as absent; a failing read, a failing key read (other than absent) or a
  // failing recovery fails.
  static Result<std::shared_ptr<Tracker>> load(TrackerDeps deps,
                                               std::function<Result<std::optional<std::string>>()> readDeviceKey);

  // A tracker around a given state, without reading the store or recovering.
  Tracker(TrackerDeps deps, TrackerState initial);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Wakes the sync loop; called by startTimer after the lock is released.
  void setWaker(std::function<void()> waker);
  // Starts a screenshot capture on a worker; must not block.
  void setCaptureStarter(std::function<void(CaptureJob)> starter);
  // Whether screens can be captured here, for the snapshot's "capabilities"; without it the
  // snapshot reports "screenshots" as unsupported. Called without the tracker lock.
  void setScreenshotCapability(std::function<Capability()> source);

  // Timer session.
  Result<ordered_json> startTimer(std::string projectId, std::string projectName, std::optional<std::string> taskId,
                                  std::optional<std::string> taskName);
  Status pauseTimer();
  Status resumeTimer();
  Status stopSession(std::string_view reason);
  // Closes a session stored by an earlier run; runs once, at start-up.
  Status recoverSession();
  // Answer to the idle prompt. Pushes only when an idle period was pending.
  Result<ordered_json> resolveIdle(bool discard);
  // Stores the preferences, installs them, pushes and answers the snapshot.
  Result<ordered_json> setPreferences(Preferences preferences);
  // Sign-out's in-memory part: drops configuration and key, clears blocked and starts today
  // afresh. The caller wipes the store and the key around it and pushes.
  void signOutReset();
  // Between these two a sign-out is under way (it may wait long for delivery) and no timer
  // starts: a session begun then would run, and queue, for a user no longer signed in.
  void beginSignOut();
  void endSignOut();

  // One tick of the tracker loop.
  void tick();

  // The system's word that the machine is about to sleep (true) or has woken up (false). The
  // span it slept through is then idle from the last moment the tracker saw it awake.
  void systemSleep(bool sleeping);
  // Hands `monitor`'s signals to systemSleep for as long as this tracker lives.
  void followSleep(SleepMonitor& monitor);

  // The state object shown to the UI, with capabilities asked anew: what a command answers.
  ordered_json snapshot();
  // The snapshot's "capabilities": "idle", "apps", "screenshots", "tray", "notifications",
  // each {"mechanism", "state", "detail"}. Asks the services (the tray through the shell's
  // event loop), so it is never called with the tracker lock held. The answer is kept for the
  // pushes that follow.
  ordered_json capabilities();
  // A push after something the user did to what the desktop allows (a grant asked for): the
  // capabilities are asked anew, not taken from the last report.
  void pushFreshState();

  // SyncTarget.
  Store& store() override { return store_; }
  std::optional<DeviceCredentials> deviceConfig() override;
  std::optional<SessionSummary> sessionSummary() override;
  void setOnline(bool online, bool touchSyncTime) override;
  void setLastRejection(std::string text) override;
  void applyPolicy(const Policy& policy) override;
  void markBlocked() override;
  void endSessionByServer(const std::string& sessionId) override;
  void applyRegistration(const DeviceConfig& config, const std::string& deviceKey, const Policy& policy) override;
  void pushState() override;

  // ReviewTarget.
  Preferences preferences() override;
  bool isConfigured() override;

  const std::filesystem::path& screenshotsFolder() const { return screenshotsFolder_; }
  // A copy of the state, for diagnostics and tests.
  TrackerState stateCopy();

 private:
  // All private helpers expect the tracker lock to be held by the caller.
  // `capabilities` is the report taken before the lock.
  ordered_json snapshotLocked(Instant now, ordered_json capabilities);
  // Takes the lock itself; `capabilities` is a report taken without it.
  ordered_json pushAndGet(ordered_json capabilities);
  // The last capability report while it is younger than a few seconds, else a new one. Taken
  // without the tracker lock.
  ordered_json recentCapabilities();
  void resetSessionCounters();
  // Takes the idle span off the session, stored together with `writes` (which are committed
  // alone when there is nothing to take off).
  Status discardIdleSpan(Instant from, Instant to, StoreWrites writes = StoreWrites("tracker.discard"));
  void rollDay(Instant now);
  Status appendSessionEvent(std::string_view type, ordered_json payload);

  // Tick steps for a running session. Answers whether a capture is due; an error skips the
  // rest of the tick.
  Result<bool> runningTick(Instant now);
  Status detectIdle(Instant now, std::uint32_t idleSeconds, bool active);
  std::int64_t idleThresholdSeconds() const;
  // Starts an idle period at `since` and appends its "idle.transition".
  Status beginIdle(Instant since);
  bool screenshotDue(Instant now);
  void aliveMark(Instant now);
  void requestCapture(Instant now);

  // Activity sampling and application usage.
  bool readCursorMoved();
  void countTick(bool active, bool cursorMoved);
  Status emitSample(Instant now);
  Status followForegroundApp(Instant now);
  Status closeApp(Instant t);
  Status flushActivity(Instant now);

  Store& store_;
  const Clock& clock_;
  Random& random_;
  InputProbe& input_;
  ForegroundApp& foreground_;
  Notifier& notifier_;
  WindowHost& windows_;
  const std::filesystem::path screenshotsFolder_;
  TrayTooltip tray_;

  std::mutex mutex_;
  TrackerState s_;
  std::function<void()> waker_;
  std::function<void(CaptureJob)> captureStarter_;
  std::function<Capability()> screenshotCapability_;
  // The last capability report and the monotonic time it was asked at. Asking costs D-Bus
  // round trips and a wait on the shell's event loop, too much for every tick's push; the
  // desktop's answers change rarely and a push within a few seconds of it is soon enough.
  std::optional<ordered_json> capabilityReport_;
  std::chrono::steady_clock::time_point capabilityReportAt_{};
  // The idle prompt's notification, made under the lock and shown by the tick after it.
  std::optional<Notification> idleNotice_;

  // Sleep: a span the machine slept through counts as idle from the last moment it was seen
  // awake (a tick or the wake signal), on both clocks.
  Status noticeSleep(Instant now);
  Status idleThroughSleep(Instant lastAwake, Instant now);
  std::optional<Instant> awakeAt_;
  std::chrono::steady_clock::time_point awakeSteady_{};
};

}  // namespace vorn
