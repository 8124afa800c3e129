#include "core/tracker/tracker.h"

#include "core/base/random.h"

namespace vorn {

namespace {

constexpr const char* kNoTimer = "No timer running";
constexpr const char* kSigningOut = "Signing out: no timer can start now";
// How long a capability report serves the pushes that do not ask anew.
constexpr std::chrono::seconds kCapabilityReuse{10};

ordered_json optText(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// A stored record, decoded; absent when missing or when it does not decode.
template <typename T>
Result<std::optional<T>> loadDecoded(Store& store, std::string_view key) {
  ASSIGN_OR_RETURN(auto value, store.load_record(key));
  if (!value) return std::optional<T>{};
  auto decoded = T::fromJson(*value);
  if (!decoded) return std::optional<T>{};
  return std::optional<T>(std::move(*decoded));
}

}  // namespace

std::int64_t elapsedAt(const ActiveSession& session, Instant t) {
  std::int64_t running = 0;
  if (session.runningSince) {
    const std::int64_t d = secondsBetween(*session.runningSince, t);
    if (d >= 1) running = d;
  }
  return session.bankedSeconds + running;
}

Tracker::Tracker(TrackerDeps deps, TrackerState initial)
    : store_(deps.store),
      clock_(deps.clock),
      random_(deps.random),
      input_(deps.input),
      foreground_(deps.foreground),
      notifier_(deps.notifier),
      windows_(deps.windows),
      screenshotsFolder_(std::move(deps.screenshotsFolder)),
      s_(std::move(initial)) {}

Result<std::shared_ptr<Tracker>> Tracker::load(TrackerDeps deps,
                                               std::function<Result<std::optional<std::string>>()> readDeviceKey) {
  TrackerState state;
  ASSIGN_OR_RETURN(state.config, loadDecoded<DeviceConfig>(deps.store, "config"));
  if (state.config) {
    ASSIGN_OR_RETURN(state.deviceKey, readDeviceKey());
  }
  ASSIGN_OR_RETURN(auto policy, loadDecoded<Policy>(deps.store, "policy"));
  if (policy) state.policy = std::move(*policy);
  ASSIGN_OR_RETURN(auto preferences, loadDecoded<Preferences>(deps.store, "preferences"));
  if (preferences) state.preferences = *preferences;
  ASSIGN_OR_RETURN(auto today, loadDecoded<TodayTotal>(deps.store, "today"));
  const std::string date = deps.clock.localDate(deps.clock.now());
  // A total of another day starts afresh in memory; the store follows when a session ends.
  state.today = (today && today->date == date) ? std::move(*today) : TodayTotal{date, 0};

  auto tracker = std::make_shared<Tracker>(std::move(deps), std::move(state));
  RETURN_IF_ERROR(tracker->recoverSession());
  return tracker;
}

void Tracker::setWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void Tracker::setCaptureStarter(std::function<void(CaptureJob)> starter) {
  std::lock_guard lock(mutex_);
  captureStarter_ = std::move(starter);
}

std::optional<double> activityPercentOf(std::uint32_t activeTicks, std::uint32_t ticks) {
  if (ticks == 0) return std::nullopt;
  // In integers: a quotient of doubles lands just below some exact halves (23 of 40 is 57.5).
  const std::uint64_t a = activeTicks, b = ticks;
  return static_cast<double>((200 * a + b) / (2 * b));
}

Status Tracker::appendSessionEvent(std::string_view type, ordered_json payload) {
  RETURN_IF_ERROR(store_.append_event(type, payload));
  return ok();
}

void Tracker::resetSessionCounters() {
  s_.idleSince.reset();
  s_.idleReturnedAt.reset();
  s_.sampleTicks = s_.sampleActiveTicks = s_.sampleKeyboardTicks = s_.sampleMouseTicks = 0;
  s_.sampleIdle = false;
  s_.currentApp.reset();
  s_.screenshotSchedule.clear();
  s_.scheduleBlock = 0;
  s_.blockActiveTicks = s_.blockTicks = 0;
  s_.blockIndex = 0;
  s_.aliveTicks = 0;
}

void Tracker::rollDay(Instant now) {
  std::string date = clock_.localDate(now);
  if (date != s_.today.date) s_.today = TodayTotal{std::move(date), 0};
}

Result<ordered_json> Tracker::startTimer(std::string projectId, std::string projectName,
                                         std::optional<std::string> taskId, std::optional<std::string> taskName) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (!s_.config) return fail(AppError::notConfigured());
    if (s_.blocked) return fail(AppError::deviceBlocked());
    if (s_.signingOut > 0) return fail(AppError::invalidState(kSigningOut));
    if (!s_.policy.trackingEnabled) return fail(AppError::invalidState("Time tracking is turned off for you"));
    if (s_.session) return fail(AppError::invalidState("A timer is already running"));

    const Instant now = clock_.now();
    ActiveSession session;
    session.sessionId = uuidV4(random_);
    StoreWrites writes("tracker.start");
    writes.append_event("session.start", ordered_json{{"trackingSessionId", session.sessionId},
                                                      {"projectId", projectId},
                                                      {"taskId", optText(taskId)},
                                                      {"startedAt", formatOffset(now)}});
    session.projectId = std::move(projectId);
    session.projectName = std::move(projectName);
    session.taskId = std::move(taskId);
    session.taskName = std::move(taskName);
    session.startedAt = session.lastAliveAt = now;
    session.runningSince = now;
    session.bankedSeconds = 0;
    session.status = SessionStatus::Running;
    writes.save_record("session", session.toJson());
    // Event and session together: a start the server hears of always has a session to stop.
    RETURN_IF_ERROR(store_.commit(writes));
    resetSessionCounters();
    s_.lastRejection.reset();
    s_.session = std::move(session);
    waker = waker_;
  }
  ordered_json snap = pushAndGet(capabilities());
  if (waker) waker();
  return snap;
}

Status Tracker::pauseTimer() {
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    if (s_.session && s_.session->status == SessionStatus::Running) RETURN_IF_ERROR(flushActivity(now));
    if (!s_.session) return fail(AppError::invalidState(kNoTimer));
    if (s_.session->status == SessionStatus::Paused) return ok();
    ActiveSession session = *s_.session;
    session.bankedSeconds = elapsedAt(session, now);
    session.runningSince.reset();
    session.status = SessionStatus::Paused;
    // A session recovered after a crash is stopped at its alive mark, which must not lie
    // before the pause the server already has.
    session.lastAliveAt = now;
    RETURN_IF_ERROR(store_.commit(
        StoreWrites("tracker.pause")
            .append_event(
                "session.pause",
                ordered_json{{"trackingSessionId", session.sessionId}, {"at", formatOffset(now)}, {"reason", "user"}})
            .save_record("session", session.toJson())));
    s_.session = std::move(session);
    // A pending idle decision disappears with the pause, without a coming-back event.
    s_.idleSince.reset();
    s_.idleReturnedAt.reset();
  }
  pushState();
  return ok();
}

Status Tracker::resumeTimer() {
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    if (s_.blocked) return fail(AppError::deviceBlocked());
    if (!s_.session) return fail(AppError::invalidState(kNoTimer));
    if (s_.session->status == SessionStatus::Running) return ok();
    ActiveSession session = *s_.session;
    session.runningSince = now;
    session.status = SessionStatus::Running;
    session.lastAliveAt = now;
    RETURN_IF_ERROR(
        store_.commit(StoreWrites("tracker.resume")
                          .append_event("session.resume", ordered_json{{"trackingSessionId", session.sessionId},
                                                                       {"at", formatOffset(now)}})
                          .save_record("session", session.toJson())));
    s_.session = std::move(session);
  }
  pushState();
  return ok();
}

Status Tracker::stopSession(std::string_view reason) {
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    if (!s_.session) return ok();
    if (s_.session->status == SessionStatus::Running) RETURN_IF_ERROR(flushActivity(now));
    const ActiveSession& session = *s_.session;
    // The session's time goes to the date on which it ends, even before the loop's first
    // tick of a new day.
    rollDay(now);
    TodayTotal today = s_.today;
    today.seconds += elapsedAt(session, now);
    // All or nothing: a stop half stored would be stopped again, and counted again, by the
    // next start-up's recovery. On failure the session runs on, as stored.
    RETURN_IF_ERROR(
        store_.commit(StoreWrites("tracker.stop")
                          .append_event("session.stop", ordered_json{{"trackingSessionId", session.sessionId},
                                                                     {"at", formatOffset(now)},
                                                                     {"reason", std::string(reason)}})
                          .save_record("today", today.toJson())
                          .kv_delete("session")));
    s_.today = std::move(today);
    s_.session.reset();
    resetSessionCounters();
  }
  pushState();
  return ok();
}

Status Tracker::recoverSession() {
  std::lock_guard lock(mutex_);
  ASSIGN_OR_RETURN(auto stored, loadDecoded<ActiveSession>(store_, "session"));
  if (!stored) return ok();
  if (stored->status == SessionStatus::Stopped) return store_.kv_delete("session");
  rollDay(clock_.now());
  TodayTotal today = s_.today;
  today.seconds += elapsedAt(*stored, stored->lastAliveAt);
  // A session never survives a restart: it ends at its last alive mark, stop, total and
  // removal together, so a crash during recovery leaves it to the next start-up whole.
  RETURN_IF_ERROR(
      store_.commit(StoreWrites("tracker.recover")
                        .append_event("session.stop", ordered_json{{"trackingSessionId", stored->sessionId},
                                                                   {"at", formatOffset(stored->lastAliveAt)},
                                                                   {"reason", "system"}})
                        .save_record("today", today.toJson())
                        .kv_delete("session")));
  s_.today = std::move(today);
  return ok();
}

Status Tracker::discardIdleSpan(Instant from, Instant to, StoreWrites writes) {
  std::optional<ActiveSession> updated;
  if (s_.session) {
    const Instant start = std::max(from, s_.session->startedAt);
    if (start < to) {
      updated = *s_.session;
      updated->bankedSeconds -= secondsBetween(start, to);
      // Pause, resume and the smaller bank together: the server never sees a lone pause.
      writes
          .append_event("session.pause", ordered_json{{"trackingSessionId", updated->sessionId},
                                                      {"at", formatOffset(start)},
                                                      {"reason", "idle_discard"}})
          .append_event("session.resume",
                        ordered_json{{"trackingSessionId", updated->sessionId}, {"at", formatOffset(to)}})
          .save_record("session", updated->toJson());
    }
  }
  if (writes.empty()) return ok();
  RETURN_IF_ERROR(store_.commit(writes));
  if (updated) s_.session = std::move(*updated);
  return ok();
}

Result<ordered_json> Tracker::resolveIdle(bool discard) {
  ordered_json report = capabilities();
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    const std::optional<Instant> since = std::exchange(s_.idleSince, std::nullopt);
    const std::optional<Instant> returnedAt = std::exchange(s_.idleReturnedAt, std::nullopt);
    if (!since) return snapshotLocked(now, report);
    // The time between the return and the answer stays in the session.
    if (discard) RETURN_IF_ERROR(discardIdleSpan(*since, returnedAt.value_or(now)));
  }
  return pushAndGet(std::move(report));
}

Result<ordered_json> Tracker::setPreferences(Preferences preferences) {
  // Written before the tracker lock is taken: nothing else needs both at once here.
  RETURN_IF_ERROR(store_.save_record("preferences", preferences.toJson()));
  {
    std::lock_guard lock(mutex_);
    s_.preferences = preferences;
  }
  return pushAndGet(capabilities());
}

void Tracker::signOutReset() {
  std::lock_guard lock(mutex_);
  s_.config.reset();
  s_.deviceKey.reset();
  s_.blocked = false;
  s_.today = TodayTotal{clock_.localDate(clock_.now()), 0};
}

void Tracker::beginSignOut() {
  std::lock_guard lock(mutex_);
  ++s_.signingOut;
}

void Tracker::endSignOut() {
  std::lock_guard lock(mutex_);
  if (s_.signingOut > 0) --s_.signingOut;
}

ordered_json Tracker::snapshotLocked(Instant now, ordered_json capabilities) {
  const ActiveSession* session = s_.session ? &*s_.session : nullptr;
  const std::int64_t elapsed = session ? elapsedAt(*session, now) : 0;
  ordered_json idle = nullptr;
  if (s_.idleSince && s_.idleReturnedAt) {
    idle = ordered_json{{"since", formatZ(*s_.idleSince)},
                        {"minutes", secondsBetween(*s_.idleSince, *s_.idleReturnedAt) / 60}};
  }
  ordered_json activity = nullptr;
  if (auto percent = activityPercentOf(s_.blockActiveTicks, s_.blockTicks)) activity = *percent;
  auto queueSize = store_.outbox_count();
  auto pendingScreenshots = store_.screenshot_count();

  ordered_json snap = ordered_json::object();
  snap["configured"] = s_.config.has_value();
  snap["companyId"] = s_.config ? ordered_json(s_.config->companyId) : ordered_json(nullptr);
  snap["blocked"] = s_.blocked;
  snap["status"] = statusText(session ? session->status : SessionStatus::Stopped);
  snap["session"] = session ? session->toJson() : ordered_json(nullptr);
  snap["elapsedSeconds"] = elapsed;
  snap["todaySeconds"] = s_.today.seconds + elapsed;
  snap["policy"] = s_.policy.toJson();
  snap["idle"] = std::move(idle);
  snap["online"] = s_.online;
  snap["queueSize"] = queueSize ? *queueSize : 0;
  snap["pendingScreenshots"] = pendingScreenshots ? *pendingScreenshots : 0;
  snap["lastSyncAt"] = s_.lastSyncAt ? ordered_json(formatZ(*s_.lastSyncAt)) : ordered_json(nullptr);
  snap["lastRejection"] = optText(s_.lastRejection);
  snap["activityPercent"] = std::move(activity);
  snap["preferences"] = s_.preferences.toJson();
  snap["capabilities"] = std::move(capabilities);
  return snap;
}

ordered_json Tracker::snapshot() {
  ordered_json report = capabilities();
  std::lock_guard lock(mutex_);
  return snapshotLocked(clock_.now(), std::move(report));
}

void Tracker::setScreenshotCapability(std::function<Capability()> source) {
  std::lock_guard lock(mutex_);
  screenshotCapability_ = std::move(source);
  capabilityReport_.reset();
}

ordered_json Tracker::capabilities() {
  std::function<Capability()> screenshots;
  const auto askedAt = clock_.steadyNow();
  {
    std::lock_guard lock(mutex_);
    screenshots = screenshotCapability_;
  }
  const auto entry = [](const Capability& c) {
    return ordered_json{
        {"mechanism", c.mechanism}, {"state", std::string(capabilityStateName(c.state))}, {"detail", c.detail}};
  };
  ordered_json out = ordered_json::object();
  out["idle"] = entry(input_.capability());
  out["apps"] = entry(foreground_.capability());
  out["screenshots"] = entry(screenshots ? screenshots() : Capability{"none", CapabilityState::Unsupported, ""});
  out["tray"] = entry(windows_.trayCapability());
  out["notifications"] = entry(notifier_.capability());
  {
    std::lock_guard lock(mutex_);
    // Two askers may finish out of order; the report asked last is the one kept.
    if (!capabilityReport_ || askedAt >= capabilityReportAt_) {
      capabilityReport_ = out;
      capabilityReportAt_ = askedAt;
    }
  }
  return out;
}

ordered_json Tracker::recentCapabilities() {
  {
    std::lock_guard lock(mutex_);
    const auto age = clock_.steadyNow() - capabilityReportAt_;
    if (capabilityReport_ && age >= std::chrono::seconds{0} && age < kCapabilityReuse) return *capabilityReport_;
  }
  return capabilities();
}

ordered_json Tracker::pushAndGet(ordered_json capabilities) {
  ordered_json snap;
  {
    std::lock_guard lock(mutex_);
    snap = snapshotLocked(clock_.now(), std::move(capabilities));
  }
  tray_.refreshTray(snap, windows_);
  windows_.emit(kStateEvent, snap);
  return snap;
}

// Most pushes come from the loop's tick and the sync passes, many a minute.
void Tracker::pushState() { (void)pushAndGet(recentCapabilities()); }

void Tracker::pushFreshState() { (void)pushAndGet(capabilities()); }

std::optional<DeviceCredentials> Tracker::deviceConfig() {
  std::lock_guard lock(mutex_);
  if (!s_.config || !s_.deviceKey) return std::nullopt;
  return DeviceCredentials{*s_.config, *s_.deviceKey};
}

std::optional<SessionSummary> Tracker::sessionSummary() {
  std::lock_guard lock(mutex_);
  if (!s_.session) return std::nullopt;
  return SessionSummary{s_.session->sessionId, s_.session->status};
}

void Tracker::setOnline(bool online, bool touchSyncTime) {
  std::lock_guard lock(mutex_);
  s_.online = online;
  if (touchSyncTime) s_.lastSyncAt = clock_.now();
}

void Tracker::setLastRejection(std::string text) {
  std::lock_guard lock(mutex_);
  s_.lastRejection = std::move(text);
}

void Tracker::applyPolicy(const Policy& policy) {
  // Stored before the tracker lock is taken; a failed write still applies the policy.
  (void)store_.save_record("policy", policy.toJson());
  {
    std::lock_guard lock(mutex_);
    s_.policy = policy;
  }
  if (!policy.trackingEnabled) (void)stopSession("policy");
}

void Tracker::markBlocked() {
  {
    // Blocked first: a start_timer between this and the stop below is refused.
    std::lock_guard lock(mutex_);
    s_.blocked = true;
  }
  // Pushes when it stops a session; the push below covers the case without one.
  if (!stopSession("policy")) {
    // A blocked device runs no timer. The stop could not be stored, so the stored session is
    // left whole for the next start-up's recovery to end.
    std::lock_guard lock(mutex_);
    s_.session.reset();
    resetSessionCounters();
  }
  pushState();
}

void Tracker::endSessionByServer(const std::string& sessionId) {
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    // The server speaks of one session; a newer one started here since is not its to end.
    if (s_.session && s_.session->sessionId == sessionId) {
      rollDay(now);
      s_.today.seconds += elapsedAt(*s_.session, now);
      // Best effort, as the server already knows the session is over; total and removal go
      // together, so a failure leaves the session to the next start-up's recovery to count.
      (void)store_.commit(
          StoreWrites("tracker.server_end").save_record("today", s_.today.toJson()).kv_delete("session"));
      s_.session.reset();
      resetSessionCounters();
    }
  }
  pushState();
}

void Tracker::applyRegistration(const DeviceConfig& config, const std::string& deviceKey, const Policy& policy) {
  std::lock_guard lock(mutex_);
  s_.config = config;
  s_.deviceKey = deviceKey;
  s_.policy = policy;
  s_.blocked = false;
}

Preferences Tracker::preferences() {
  std::lock_guard lock(mutex_);
  return s_.preferences;
}

bool Tracker::isConfigured() {
  std::lock_guard lock(mutex_);
  return s_.config.has_value();
}

TrackerState Tracker::stateCopy() {
  std::lock_guard lock(mutex_);
  return s_;
}

}  // namespace vorn
