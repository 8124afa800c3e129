// A machine that sleeps with a timer running is not being worked on. The tracker loop paces on
// the monotonic clock, which stops while the machine is suspended, and so does the desktop's
// idle counter; the wall clock, which the session's elapsed time is measured on, does not. So
// the slept span goes through the idle handling, as a period that began at the last moment the
// tracker saw the machine awake. Two sources tell of a sleep: the system's own signal, and a
// gap between two ticks that the wall clock saw and the monotonic clock did not.

#include <chrono>

#include "core/tracker/tracker.h"

namespace vorn {

namespace {

// Two ticks a second apart agree on both clocks to well under a second. A time service that
// steps the wall clock on a running machine moves it by a few seconds at most; ten seconds stays
// clear of that and well below the shortest idle threshold (one minute), so every sleep long
// enough to be an idle period is seen. A larger forward step of the wall clock is taken as idle
// too, which is right: the session's elapsed time would otherwise grow by the step.
constexpr std::chrono::seconds kUnseenGap{10};

}  // namespace

void Tracker::systemSleep(bool sleeping) {
  // Going to sleep needs nothing: the ticks up to the suspend keep the awake mark current.
  if (sleeping) return;
  {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.now();
    // The next tick measures its gap from here, so the same span is not taken twice. When the
    // idle period could not be stored, the marks stay before the sleep and that tick, which
    // sees the gap on the wall clock alone, tries again.
    if (!awakeAt_ || idleThroughSleep(*awakeAt_, now)) {
      awakeAt_ = now;
      awakeSteady_ = clock_.steadyNow();
    }
  }
  pushState();
}

void Tracker::followSleep(SleepMonitor& monitor) {
  monitor.watch([weak = weak_from_this()](bool sleeping) {
    if (auto tracker = weak.lock()) tracker->systemSleep(sleeping);
  });
}

Status Tracker::noticeSleep(Instant now) {
  const auto steadyNow = clock_.steadyNow();
  const std::optional<Instant> last = std::exchange(awakeAt_, now);
  const auto lastSteady = std::exchange(awakeSteady_, steadyNow);
  if (!last) return ok();
  const auto unseen = (now - *last) - std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow - lastSteady);
  if (unseen < kUnseenGap) return ok();
  Status begun = idleThroughSleep(*last, now);
  if (!begun) {
    // Not stored: the next tick sees the same gap and tries again.
    awakeAt_ = last;
    awakeSteady_ = lastSteady;
  }
  return begun;
}

Status Tracker::idleThroughSleep(Instant lastAwake, Instant now) {
  if (!s_.session || s_.session->status != SessionStatus::Running || !s_.session->runningSince) return ok();
  // An idle period under way already covers the sleep; while a decision is pending no new one
  // begins, as with any idle period.
  if (s_.idleSince) return ok();
  // A session started or resumed since then ran only from that moment.
  const Instant from = std::max(lastAwake, *s_.session->runningSince);
  // A nap shorter than the company's threshold stays in the session, like a short pause in
  // typing.
  if (secondsBetween(from, now) < idleThresholdSeconds()) return ok();
  return beginIdle(from);
}

}  // namespace vorn
