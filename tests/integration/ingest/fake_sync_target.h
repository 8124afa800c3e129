/*
 * Test double for SyncTarget. store() hands back the real Store it wraps, and most other overrides
 * record their calls in public counters and fields that tests read afterwards. Each override that
 * touches those fields takes mutex_, so the sync loop's thread and the test thread do not race on
 * them. applyRegistration fills config and deviceKey, after which deviceConfig yields credentials.
 * A policy with tracking disabled, or a block, ends the running session through stopSessionLocked.
 */
#pragma once

// A SyncTarget over a real Store that records what the sync loop and registration do to it,
// with just enough behaviour (a session, a policy stop) to show the effects.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/tracker/tracker_api.h"

namespace vorn::testing {

class FakeSyncTarget final : public SyncTarget {
 public:
  explicit FakeSyncTarget(Store& store) : store_(store) {}

  Store& store() override { return store_; }

  // Returns credentials only once both config and deviceKey are set, which applyRegistration does;
  // before that, callers see no device.
  std::optional<DeviceCredentials> deviceConfig() override {
    std::lock_guard lock(mutex_);
    if (!config || !deviceKey) return std::nullopt;
    return DeviceCredentials{*config, *deviceKey};
  }

  std::optional<SessionSummary> sessionSummary() override {
    std::lock_guard lock(mutex_);
    return session;
  }

  void setOnline(bool isOnline, bool touchSyncTime) override {
    std::lock_guard lock(mutex_);
    online = isOnline;
    onlineCalls.emplace_back(isOnline, touchSyncTime);
  }

  void setLastRejection(std::string text) override {
    std::lock_guard lock(mutex_);
    lastRejection = std::move(text);
  }

  // The policy record is saved before mutex_ is taken, so this Store call runs outside the fake's
  // lock.
  void applyPolicy(const Policy& p) override {
    (void)store_.save_record("policy", p.toJson());
    std::lock_guard lock(mutex_);
    policy = p;
    ++policyCalls;
    if (!p.trackingEnabled) stopSessionLocked("policy");
  }

  // A block stops any session with the same "policy" reason as a disabling policy; only
  // applyRegistration clears blocked again.
  void markBlocked() override {
    std::lock_guard lock(mutex_);
    stopSessionLocked("policy");
    blocked = true;
    ++blockedCalls;
  }

  void endSessionByServer(const std::string& sessionId) override {
    std::lock_guard lock(mutex_);
    ++serverEnds;
    serverEndedIds.push_back(sessionId);
    // The id is recorded either way, but the session is cleared only when its id matches the one
    // the server ended.
    if (session && session->sessionId == sessionId) session.reset();
  }

  void applyRegistration(const DeviceConfig& c, const std::string& key, const Policy& p) override {
    std::lock_guard lock(mutex_);
    config = c;
    deviceKey = key;
    policy = p;
    blocked = false;
    ++registrations;
  }

  void pushState() override {
    std::lock_guard lock(mutex_);
    ++pushes;
  }

  // Helper outside SyncTarget that puts a session in place, so that policy stops and server ends
  // have something to act on.
  void startSession(std::string id, SessionStatus status = SessionStatus::Running) {
    std::lock_guard lock(mutex_);
    session = SessionSummary{std::move(id), status};
  }

  // State, read by tests after the loop's calls have returned.
  std::optional<DeviceConfig> config;
  std::optional<std::string> deviceKey;
  std::optional<SessionSummary> session;
  Policy policy;
  bool online = true;
  bool blocked = false;
  std::optional<std::string> lastRejection;
  std::vector<std::pair<bool, bool>> onlineCalls;
  int policyCalls = 0;
  int blockedCalls = 0;
  int serverEnds = 0;
  std::vector<std::string> serverEndedIds;
  int registrations = 0;
  int pushes = 0;
  std::vector<std::string> stopReasons;

 private:
  // Caller must hold mutex_. With no session this adds nothing; otherwise it appends a
  // session.stop event with the session id and reason before clearing the session.
  void stopSessionLocked(const std::string& reason) {
    if (!session) return;
    (void)store_.append_event("session.stop", ordered_json{{"sessionId", session->sessionId}, {"reason", reason}});
    stopReasons.push_back(reason);
    session.reset();
  }

  // Borrowed reference: the Store must outlive this fake.
  Store& store_;
  std::mutex mutex_;
};

}  // namespace vorn::testing
