/*
 * A clock driven by hand for tests. The wall reading, the monotonic reading and a fixed UTC offset
 * sit behind one mutex, so any thread may read them while a test moves them. advance moves both
 * readings together, and setWall moves only the wall reading.
 */
#include "platform/fake/fake_clock.h"

#include <fmt/format.h>

namespace vorn::fake {

using namespace std::chrono;

FakeClock::FakeClock(Instant start, minutes utcOffset)
    : wall_(start), steady_(steady_clock::time_point{hours{1}}), offset_(utcOffset) {}

Instant FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

steady_clock::time_point FakeClock::steadyNow() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::string FakeClock::localDate(Instant t) const {
  minutes offset;
  {
    std::lock_guard lock(mutex_);
    offset = offset_;
  }
  // Adding the offset before flooring to whole days picks the local calendar day. For example,
  // 23:30Z with an offset of +60 minutes gives the next day's date.
  const year_month_day ymd{floor<days>(t + offset)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

void FakeClock::advance(nanoseconds d) {
  std::lock_guard lock(mutex_);
  wall_ += d;
  // duration_cast truncates any part finer than the steady clock's tick, but only in the monotonic
  // reading.
  steady_ += duration_cast<steady_clock::duration>(d);
}

void FakeClock::setWall(Instant t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void FakeClock::setUtcOffset(minutes offset) {
  std::lock_guard lock(mutex_);
  offset_ = offset;
}

}  // namespace vorn::fake
