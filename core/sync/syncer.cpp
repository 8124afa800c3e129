#include "core/sync/syncer.h"

#include <algorithm>
#include <limits>

#include "core/base/crash_point.h"
#include "core/store/store.h"
#include "core/sync/screenshot_upload.h"

namespace vorn {

std::chrono::milliseconds backoffWait(std::uint32_t failuresBefore, Random& random) {
  const std::size_t index = std::min<std::size_t>(failuresBefore, BACKOFF_MS.size() - 1);
  const std::int64_t base = BACKOFF_MS[index];
  return std::chrono::milliseconds(base + random.uniform(0, base / 4));
}

Syncer::Syncer(SyncTarget& tracker, const IngestClient& client, const Clock& clock, Random& random)
    : tracker_(tracker),
      client_(client),
      clock_(clock),
      random_(random),
      waiter_([this](std::chrono::milliseconds d) { signal_.waitFor(d); }),
      // The first pass with a session sends a heartbeat, the first without one fetches the policy.
      lastHeartbeat_(clock.steadyNow() - kHeartbeatInterval),
      lastPolicy_(clock.steadyNow() - kPolicyInterval) {}

void Syncer::run() {
  for (;;) {
    const auto wait = runOnce();
    waiter_(wait);
  }
}

std::chrono::milliseconds Syncer::runOnce() {
  {
    std::lock_guard lock(passMutex_);
    ++passesStarted_;
  }
  std::chrono::milliseconds wait{};
  auto result = sync_pass();
  if (result) {
    tracker_.setOnline(true, true);
    failures_ = 0;
    wait = *result ? kMoreWaitingWait : kIdleWait;
  } else {
    switch (result.error().kind()) {
      case ErrorKind::DeviceBlocked:
        tracker_.markBlocked();
        wait = kBlockedWait;
        break;
      case ErrorKind::NotConfigured: wait = kIdleWait; break;
      default: {
        // An access answer (401, a redirect, ...) means delivery is not working either.
        const AppError& error = result.error();
        tracker_.setOnline(error.kind() != ErrorKind::Network && !isAccessAnswer(error), false);
        wait = backoffWait(failures_, random_);
        if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
        break;
      }
    }
  }
  tracker_.pushState();
  {
    std::lock_guard lock(passMutex_);
    ++passesEnded_;
  }
  passEnded_.notify_all();
  return wait;
}

bool Syncer::deliverNow(std::chrono::milliseconds limit) {
  std::unique_lock lock(passMutex_);
  // The pass after the ones already begun is the first that sees what the caller queued.
  const std::uint64_t wanted = passesStarted_ + 1;
  lock.unlock();
  wake();
  lock.lock();
  return passEnded_.wait_for(lock, limit, [&] { return passesEnded_ >= wanted; });
}

Result<bool> Syncer::sync_pass() {
  const auto creds = tracker_.deviceConfig();
  if (!creds) return fail(AppError::notConfigured());
  Store& store = tracker_.store();

  ASSIGN_OR_RETURN(auto batch, store.read_batch(kBatchSize));
  bool more = false;
  if (!batch.empty()) {
    const auto body = batchBody(batch);
    VORN_CRASH_POINT("sync.batch.before_post");
    ASSIGN_OR_RETURN(json data,
                     client_.ingest(HttpMethod::Post, creds->config, creds->deviceKey, "/events/batch", &body));
    ASSIGN_OR_RETURN(auto answer, decodeAs<BatchResponse>(data));
    for (const auto& r : answer.results) {
      if (r.status == "rejected") handleRejection(r, batch);
    }
    std::vector<std::string> answered;
    answered.reserve(answer.results.size());
    for (const auto& r : answer.results) answered.push_back(r.eventId);
    VORN_CRASH_POINT("sync.batch.after_answer");
    RETURN_IF_ERROR(store.delete_events(answered));
    more = static_cast<std::int64_t>(batch.size()) == kBatchSize;
  }

  ASSIGN_OR_RETURN(auto queued, store.outbox_count());
  // Events first: the images refer to sessions the server must already know.
  Status screenshots = ok();
  if (queued == 0) screenshots = upload_screenshots(creds->config, creds->deviceKey);
  // Whatever else fails with the images, the heartbeat and the policy still go: their
  // answers can stop the timer or change what is recorded.
  if (!screenshots && screenshots.error().kind() == ErrorKind::DeviceBlocked) return fail(screenshots.error());

  const auto session = tracker_.sessionSummary();
  const auto now = clock_.steadyNow();
  if (session) {
    if (now - lastHeartbeat_ >= kHeartbeatInterval) RETURN_IF_ERROR(heartbeat(*creds, *session));
  } else if (now - lastPolicy_ >= kPolicyInterval) {
    RETURN_IF_ERROR(refreshPolicy(*creds));
  }
  if (!screenshots) return fail(screenshots.error());
  return more;
}

void Syncer::handleRejection(const EventResult& result, const std::vector<OutboxEvent>& batch) {
  const std::string text = result.message ? *result.message : result.code.value_or("");
  const auto it =
      std::find_if(batch.begin(), batch.end(), [&](const OutboxEvent& e) { return e.event_id == result.eventId; });
  const bool isStart = it != batch.end() && it->type == "session.start";
  const std::string code = result.code.value_or("");
  if (isStart || code == "TIMER_CONFLICT") {
    // Only the refused event's own session ends: the user may have stopped it and started
    // another while the batch was queued or in flight.
    if (it != batch.end() && it->payload.is_object()) {
      const auto id = it->payload.find("trackingSessionId");
      if (id != it->payload.end() && id->is_string()) tracker_.endSessionByServer(id->get<std::string>());
    }
    tracker_.setLastRejection("Timer was not accepted: " + text);
  } else if (code != "SESSION_NOT_FOUND") {
    tracker_.setLastRejection(text);
  }
}

Status Syncer::heartbeat(const DeviceCredentials& creds, const SessionSummary& session) {
  Store& store = tracker_.store();
  ASSIGN_OR_RETURN(auto depth, store.outbox_count());
  const auto body = heartbeatBody(session, depth);
  ASSIGN_OR_RETURN(json data, client_.ingest(HttpMethod::Post, creds.config, creds.deviceKey, "/heartbeat", &body));
  ASSIGN_OR_RETURN(auto answer, decodeAs<HeartbeatResponse>(data));
  lastHeartbeat_ = lastPolicy_ = clock_.steadyNow();
  tracker_.applyPolicy(answer.policy);
  if (answer.sessionStatus == "stopped") {
    // A session whose start is still queued is not the server's to end.
    ASSIGN_OR_RETURN(auto queued, store.outbox_count());
    if (queued == 0) tracker_.endSessionByServer(session.sessionId);
  }
  return ok();
}

Status Syncer::refreshPolicy(const DeviceCredentials& creds) {
  ASSIGN_OR_RETURN(json data, client_.ingest(HttpMethod::Get, creds.config, creds.deviceKey, "/policy"));
  ASSIGN_OR_RETURN(auto policy, decodeAs<Policy>(data));
  lastPolicy_ = clock_.steadyNow();
  tracker_.applyPolicy(policy);
  return ok();
}

Status Syncer::upload_screenshots(const DeviceConfig& config, const std::string& deviceKey) {
  return vorn::upload_screenshots(client_, tracker_.store(), config, deviceKey, screenshotsResumeAfter_);
}

}  // namespace vorn
