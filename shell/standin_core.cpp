#include "shell/standin_core.h"

#include <chrono>
#include <thread>

namespace vorn::shell {

ordered_json StandinCore::snapshot() {
  std::lock_guard lock(mutex_);
  ordered_json s;
  s["configured"] = false;
  s["companyId"] = nullptr;
  s["blocked"] = false;
  s["status"] = session_ ? "running" : "stopped";
  s["session"] = session_ ? *session_ : ordered_json(nullptr);
  s["elapsedSeconds"] = elapsed_;
  s["todaySeconds"] = elapsed_;
  s["policy"] = {{"trackingEnabled", true},  {"idleThresholdMinutes", 5},        {"idleHandling", "prompt"},
                 {"screenshotsPerBlock", 0}, {"screenshotMemberSelfView", true}, {"appTrackingEnabled", true},
                 {"manualTimeAllowed", true}};
  s["idle"] = nullptr;
  s["online"] = true;
  s["queueSize"] = 0;
  s["pendingScreenshots"] = 0;
  s["lastSyncAt"] = nullptr;
  s["lastRejection"] = nullptr;
  s["activityPercent"] = nullptr;
  s["preferences"] = {{"screenshotNotify", true}, {"screenshotSound", true}};
  s["standinLastStopReason"] = lastStopReason_.empty() ? ordered_json(nullptr) : ordered_json(lastStopReason_);
  return s;
}

void StandinCore::pushState() {
  ordered_json s = snapshot();
  tray_.refreshTray(s);
  windows_.emit("tracker://state", s);
}

void StandinCore::stopSession(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (!session_) return;
    session_.reset();
    elapsed_ = 0;
    lastStopReason_ = reason;
  }
  pushState();
}

void StandinCore::installHandlers(Dispatcher& dispatcher) {
  dispatcher.setHandler("get_state", [this](const Args&) -> Result<ordered_json> { return snapshot(); });
  dispatcher.setHandler("start_timer", [this](const Args& args) -> Result<ordered_json> {
    {
      std::lock_guard lock(mutex_);
      if (session_) return fail(AppError::invalidState("A timer is already running"));
      session_ = ordered_json{{"projectId", args.string("projectId")},
                              {"projectName", args.string("projectName")},
                              {"taskId", args.optString("taskId").value_or("")},
                              {"status", "running"}};
      elapsed_ = 0;
    }
    pushState();
    return snapshot();
  });
  dispatcher.setHandler("stop_timer", [this](const Args&) -> Result<ordered_json> {
    stopSession("user");
    return snapshot();
  });
}

void StandinCore::startLoop() {
  std::thread([this] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      {
        std::lock_guard lock(mutex_);
        if (session_) ++elapsed_;
      }
      pushState();
    }
  }).detach();
}

}  // namespace vorn::shell
