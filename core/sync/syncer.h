#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "core/base/result.h"
#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"
#include "core/store/records.h"
#include "core/sync/wake_signal.h"
#include "core/tracker/tracker_api.h"

namespace vorn {

// Base delays after consecutive failed passes, in milliseconds.
inline constexpr std::array<std::uint32_t, 6> BACKOFF_MS = {1000, 2000, 5000, 10000, 30000, 60000};

inline constexpr std::int64_t kBatchSize = 100;
inline constexpr std::chrono::milliseconds kMoreWaitingWait{200};
inline constexpr std::chrono::milliseconds kIdleWait{5000};
inline constexpr std::chrono::milliseconds kBlockedWait{60000};
inline constexpr std::chrono::seconds kHeartbeatInterval{45};
inline constexpr std::chrono::seconds kPolicyInterval{600};

// The wait after a failed pass: BACKOFF_MS at the count of failures before this one (capped
// at the last entry) plus a uniform jitter of 0 to a quarter of it.
std::chrono::milliseconds backoffWait(std::uint32_t failuresBefore, Random& random);

// The one background task that talks to the ingest server: drains the outbox in batches,
// uploads screenshots when the outbox is empty, sends the heartbeat while a session exists,
// refreshes the policy without one, and waits between passes.
//
// A pass whose screenshot step fails still sends its heartbeat or policy request, then ends
// with the step's failure.
//
// Threading: `run` (or `runOnce`/`sync_pass` in tests) on one thread only; `wake` and
// `deliverNow` from any other thread. No lock is held while a request is in flight.
class Syncer {
 public:
  using Waiter = std::function<void(std::chrono::milliseconds)>;

  Syncer(SyncTarget& tracker, const IngestClient& client, const Clock& clock = SystemClock::instance(),
         Random& random = SystemRandom::instance());

  // Ends the current wait at once, or the next one if a pass is running.
  void wake() { signal_.notify(); }

  // The loop: a pass, its outcome, then a wait; never returns.
  [[noreturn]] void run();

  // One pass with its outcome applied and the state pushed; returns the wait chosen.
  std::chrono::milliseconds runOnce();

  // Wakes the loop and waits, at most `limit`, for the end of a pass that began after this
  // call, so that the pass saw everything queued before it. True when that pass ended in
  // time. Any thread but the loop's own.
  bool deliverNow(std::chrono::milliseconds limit);

  // One pass: true when more events are waiting.
  Result<bool> sync_pass();

  Status upload_screenshots(const DeviceConfig& config, const std::string& deviceKey);

  // Replaces the wait between passes of `run` (the wake signal's timed wait by default).
  void setWaiter(Waiter waiter) { waiter_ = std::move(waiter); }

  WakeSignal& wakeSignal() { return signal_; }
  std::uint32_t failures() const { return failures_; }

 private:
  void handleRejection(const EventResult& result, const std::vector<OutboxEvent>& batch);
  Status heartbeat(const DeviceCredentials& creds, const SessionSummary& session);
  Status refreshPolicy(const DeviceCredentials& creds);

  SyncTarget& tracker_;
  const IngestClient& client_;
  const Clock& clock_;
  Random& random_;
  WakeSignal signal_;
  Waiter waiter_;

  std::chrono::steady_clock::time_point lastHeartbeat_;
  std::chrono::steady_clock::time_point lastPolicy_;
  std::uint32_t failures_ = 0;
  // Where the next screenshot step starts, behind the row that failed last.
  std::optional<ScreenshotKey> screenshotsResumeAfter_;

  std::mutex passMutex_;
  std::condition_variable passEnded_;
  std::uint64_t passesStarted_ = 0;
  std::uint64_t passesEnded_ = 0;
};

}  // namespace vorn
