#include "shell/state_pacing.h"

#include <cstdlib>
#include <string_view>

namespace vorn::shell {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kElapsed = "elapsedSeconds";
constexpr std::string_view kToday = "todaySeconds";
constexpr std::int64_t kMicros = 1'000'000;

bool isClock(std::string_view key) { return key == kElapsed || key == kToday; }

// Members no page shows, which change while nothing on screen does: the end of the last
// successful sync (every few seconds while online) and the session's alive mark (every half
// minute while running). Delivering a state costs the page far more than the render it causes,
// so a state that differs from the last one sent only in these is held back too; the next state
// sent carries their current values.
constexpr std::string_view kUnshown = "lastSyncAt";
constexpr std::string_view kUnshownInSession = "lastAliveAt";
constexpr std::string_view kQueue = "queueSize";

bool sameSession(const ordered_json& a, const ordered_json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return a == b;
  for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
    if (it.key() != jt.key() || (it.key() != kUnshownInSession && *it != *jt)) return false;
  }
  return true;
}

// Equal in every member a page shows but the two clock counts, which must be integers on both
// sides, and the count of waiting events.
bool sameButClockAndQueue(const ordered_json& a, const ordered_json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
    if (it.key() != jt.key()) return false;
    if (isClock(it.key())) {
      if (!it->is_number_integer() || !jt->is_number_integer()) return false;
    } else if (it.key() == "session") {
      if (!sameSession(*it, *jt)) return false;
    } else if (it.key() != kUnshown && it.key() != kQueue && *it != *jt) {
      return false;
    }
  }
  return a.contains(kElapsed) && a.contains(kToday);
}

}  // namespace

bool StatePacer::admit(const ordered_json& next, std::int64_t nowUs) {
  bool send = !last_ || !sameButClockAndQueue(*last_, next);
  if (!send) {
    const std::int64_t elapsed = next[kElapsed].get<std::int64_t>();
    const std::int64_t today = next[kToday].get<std::int64_t>();
    const std::int64_t lastElapsed = (*last_)[kElapsed].get<std::int64_t>();
    const std::int64_t lastToday = (*last_)[kToday].get<std::int64_t>();
    if (next.value("status", "") == "running") {
      // The page shows the last count plus the whole seconds since it arrived. The tracker's
      // ticks and the page's own timer each fire once a second at their own moment, so one
      // second either way is the same clock; more means the count was changed (idle time
      // taken away, the wall clock set) and the page must start again from it.
      const std::int64_t counted = lastElapsed + (nowUs - lastUs_) / kMicros;
      send = std::llabs(elapsed - counted) > 1 || today - elapsed != lastToday - lastElapsed;
    } else {
      send = elapsed != lastElapsed || today != lastToday;
    }
    const ordered_json* queued = next.contains(kQueue) ? &next[kQueue] : nullptr;
    const ordered_json* shown = last_->contains(kQueue) ? &(*last_)[kQueue] : nullptr;
    const bool queueMoved = (queued == nullptr) != (shown == nullptr) || (queued != nullptr && *queued != *shown);
    if (!queueMoved) {
      queueSinceUs_.reset();
    } else if (!send) {
      // Only while running: then a state comes every second, so a count that stands is sent
      // on a later one. Otherwise states come only when something changes.
      if (next.value("status", "") != "running") {
        send = true;
      } else {
        if (!queueSinceUs_) queueSinceUs_ = nowUs;
        send = nowUs - *queueSinceUs_ >= kQueueSettleUs;
      }
    }
  }
  if (send) sent(next, nowUs);
  return send;
}

void StatePacer::sent(const ordered_json& state, std::int64_t nowUs) {
  last_ = state;
  lastUs_ = nowUs;
  queueSinceUs_.reset();
}

}  // namespace vorn::shell
