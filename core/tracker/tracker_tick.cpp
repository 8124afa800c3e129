// The once-a-second tick: day rollover, idle handling, block counters, screenshot timing and
// the alive mark.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/tracker/tracker.h"

namespace vorn {

namespace {

constexpr std::int64_t kBlockSeconds = 600;
constexpr std::int64_t kFirstOffset = 5;
constexpr std::int64_t kLastOffset = 594;
constexpr std::uint32_t kMaxShotsPerBlock = 3;
constexpr std::uint32_t kAliveEvery = 30;

std::int64_t blockOf(std::int64_t unix) {
  // Floor division, so instants before 1970 fall in the right block too.
  return unix >= 0 ? unix / kBlockSeconds : -((-unix + kBlockSeconds - 1) / kBlockSeconds);
}

}  // namespace

void Tracker::tick() {
  const Instant now = clock_.now();
  bool captureDue = false;
  std::optional<Notification> notice;
  {
    std::lock_guard lock(mutex_);
    rollDay(now);
    // Like any append failure in a tick, one while taking a sleep as idle skips the rest.
    const Status slept = noticeSleep(now);
    if (slept && s_.session && s_.session->status == SessionStatus::Running) {
      // An append failure drops the rest of the tick, the capture included; the push still runs.
      auto due = runningTick(now);
      captureDue = due && *due;
    }
    notice = std::exchange(idleNotice_, std::nullopt);
  }
  // A notification is a D-Bus round trip that a hung daemon stretches to its timeout; no
  // command may wait for it on the tracker lock.
  if (notice) (void)notifier_.notify(*notice);
  if (captureDue) requestCapture(now);
  pushState();
}

Result<bool> Tracker::runningTick(Instant now) {
  // Idle time the desktop cannot tell is neither activity nor idleness: such a tick counts in
  // the sample's length but not as active, starts no idle period and leaves the block's
  // activity alone, so no percentage and no idle prompt is made from a guess. An idle period
  // under way (one that a sleep began) ends at such a tick: the machine is running again.
  const std::optional<std::uint32_t> idleMs = input_.idleMilliseconds();
  const std::uint32_t idleSeconds = idleMs.value_or(0) / 1000;
  const bool active = idleMs && idleSeconds == 0;
  const bool cursorMoved = readCursorMoved();

  RETURN_IF_ERROR(detectIdle(now, idleSeconds, active || !idleMs));
  countTick(active, cursorMoved);

  const std::int64_t block = blockOf(unixSeconds(now));
  if (block != s_.blockIndex) {
    s_.blockIndex = block;
    s_.blockActiveTicks = 0;
    s_.blockTicks = 0;
  }
  if (idleMs) ++s_.blockTicks;
  if (active) ++s_.blockActiveTicks;

  if (s_.sampleTicks >= 10) RETURN_IF_ERROR(emitSample(now));
  if (s_.policy.appTrackingEnabled) RETURN_IF_ERROR(followForegroundApp(now));
  const bool due = screenshotDue(now);
  aliveMark(now);
  return due;
}

Status Tracker::detectIdle(Instant now, std::uint32_t idleSeconds, bool active) {
  const ActiveSession& session = *s_.session;
  const std::uint32_t configured = s_.policy.idleThresholdMinutes;

  if (!s_.idleSince) {
    if (idleSeconds < idleThresholdSeconds()) return ok();
    // The idle period starts at the last input, not when the threshold was crossed.
    return beginIdle(now - std::chrono::seconds{idleSeconds});
  }
  // Still away, or a decision is pending: no new idle period can begin meanwhile.
  if (!active || s_.idleReturnedAt) return ok();

  const ordered_json back{
      {"trackingSessionId", session.sessionId}, {"isIdle", false}, {"thresholdMinutes", configured}};
  const Instant since = *s_.idleSince;
  const std::string& handling = s_.policy.idleHandling;
  if (handling == "discard") {
    // The return and the discard are stored together; on failure nothing is, and the idle
    // period stays for the next active tick to try again.
    RETURN_IF_ERROR(
        discardIdleSpan(since, now, std::move(StoreWrites("tracker.discard").append_event("idle.transition", back))));
    s_.idleSince.reset();
    return ok();
  }
  // Appended before the state changes, so a failed append is tried again on the next active tick.
  RETURN_IF_ERROR(appendSessionEvent("idle.transition", back));
  if (handling == "keep") {
    s_.idleSince.reset();
    return ok();
  }
  s_.idleReturnedAt = now;
  const std::int64_t minutes = secondsBetween(since, now) / 60;
  windows_.emit("tracker://idle-return", ordered_json{{"since", formatZ(since)}, {"minutes", minutes}});
  // Shown by tick() once the lock is released; a failure is ignored.
  idleNotice_ =
      Notification{"You were idle", fmt::format("No activity for {} min. Keep or discard that time?", minutes), false};
  // Fire-and-forget: the shell brings "main" forward if it exists, without us waiting on it.
  windows_.showMainWindow();
  return ok();
}

std::int64_t Tracker::idleThresholdSeconds() const {
  return static_cast<std::int64_t>(std::max<std::uint32_t>(1, s_.policy.idleThresholdMinutes)) * 60;
}

Status Tracker::beginIdle(Instant since) {
  // The state follows the stored event: an idle period the server never heard begin would
  // later end with a lone return, and prompt about time it does not know was idle. A failed
  // append leaves the period to the next tick, which sees the same idleness and tries again.
  RETURN_IF_ERROR(
      appendSessionEvent("idle.transition", ordered_json{{"trackingSessionId", s_.session->sessionId},
                                                         {"isIdle", true},
                                                         {"idleSince", formatOffset(since)},
                                                         {"thresholdMinutes", s_.policy.idleThresholdMinutes}}));
  s_.idleSince = since;
  s_.idleReturnedAt.reset();
  return ok();
}

bool Tracker::screenshotDue(Instant now) {
  const std::uint32_t n = s_.policy.screenshotsPerBlock;
  if (n == 0) return false;
  const std::int64_t nowUnix = unixSeconds(now);
  if (s_.blockIndex != s_.scheduleBlock) {
    s_.scheduleBlock = s_.blockIndex;
    std::vector<std::int64_t> times;
    const std::uint32_t draws = std::min(n, kMaxShotsPerBlock);
    for (std::uint32_t i = 0; i < draws; ++i) {
      const std::int64_t at = s_.blockIndex * kBlockSeconds + random_.uniform(kFirstOffset, kLastOffset);
      // Draws in the part of the block already past are lost.
      if (at > nowUnix) times.push_back(at);
    }
    std::sort(times.begin(), times.end());
    s_.screenshotSchedule = std::move(times);
  }
  if (s_.screenshotSchedule.empty() || s_.screenshotSchedule.front() > nowUnix) return false;
  s_.screenshotSchedule.erase(s_.screenshotSchedule.begin());
  return true;
}

void Tracker::aliveMark(Instant now) {
  ++s_.aliveTicks;
  if (s_.aliveTicks % kAliveEvery != 0) return;
  s_.session->lastAliveAt = now;
  // A failed write only widens what a crash could lose; it must not stop the capture.
  (void)store_.save_record("session", s_.session->toJson());
}

void Tracker::requestCapture(Instant now) {
  CaptureJob job;
  std::function<void(CaptureJob)> starter;
  {
    std::lock_guard lock(mutex_);
    // A stop that landed since the tick released the lock cancels the capture.
    if (!s_.session || !captureStarter_) return;
    if (s_.blockTicks > 0) {
      job.activityPercent = std::round(static_cast<double>(s_.blockActiveTicks) / s_.blockTicks * 10000.0) / 100.0;
    }
    job.sessionId = s_.session->sessionId;
    job.capturedAt = now;
    // Read under the tracker lock: a sign-out stops the session under it before it wipes, so
    // a capture decided here always predates that wipe's new generation.
    job.accountGeneration = store_.account_generation();
    starter = captureStarter_;
  }
  starter(std::move(job));
}

}  // namespace vorn
