#pragma once

// The faces of the Tracker that other modules program against. The Tracker implements
// them; tests of those modules use small fakes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/instant.h"
#include "core/tracker/records.h"

namespace vorn {

class Store;

// What the tracker loop hands to the screenshot capture when one is due.
struct CaptureJob {
  std::string sessionId;
  Instant capturedAt;
  // Activity of the current ten-minute block, a percentage with at most two decimals.
  std::optional<double> activityPercent;
  // The store's account generation when the capture was decided: a sign-out after that
  // point keeps its rows out of the queue.
  std::uint64_t accountGeneration = 0;
};

// Copies the sync loop takes at the start of a pass.
struct DeviceCredentials {
  DeviceConfig config;
  std::string deviceKey;
};

struct SessionSummary {
  std::string sessionId;
  SessionStatus status = SessionStatus::Running;
};

// What the sync loop and device registration may do to the tracker. Every call takes the
// tracker lock for its own run only and is never made while a request is in flight.
class SyncTarget {
 public:
  virtual ~SyncTarget() = default;

  virtual Store& store() = 0;
  // Copies of the configuration and the device key; absent when either is missing.
  virtual std::optional<DeviceCredentials> deviceConfig() = 0;
  virtual std::optional<SessionSummary> sessionSummary() = 0;
  virtual void setOnline(bool online, bool touchSyncTime) = 0;
  virtual void setLastRejection(std::string text) = 0;
  // Stores the policy (errors ignored), installs it, and stops a session with reason
  // "policy" when tracking is off.
  virtual void applyPolicy(const Policy& policy) = 0;
  // Stops a session with reason "policy", sets blocked, pushes.
  virtual void markBlocked() = 0;
  // Ends the session `sessionId` locally without an event, crediting today's total, when it
  // is the one that exists; any other session is left alone. Pushes.
  virtual void endSessionByServer(const std::string& sessionId) = 0;
  // After a successful registration: installs configuration, key and policy and clears
  // blocked (the records are already stored by the caller).
  virtual void applyRegistration(const DeviceConfig& config, const std::string& deviceKey, const Policy& policy) = 0;
  // Updates the tray and sends "tracker://state".
  virtual void pushState() = 0;
};

// What the screenshot review needs to know of the tracker.
class ReviewTarget {
 public:
  virtual ~ReviewTarget() = default;
  virtual Preferences preferences() = 0;
  virtual bool isConfigured() = 0;
  virtual void pushState() = 0;
};

}  // namespace vorn
