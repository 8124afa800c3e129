#pragma once

#include <chrono>
#include <string>

#include "core/base/instant.h"

namespace vorn {

// Every "now" of the program comes from a Clock, so tests drive time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, UTC.
  virtual Instant now() const = 0;
  // Monotonic time for intervals and waits; never goes back.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  // The local calendar date "YYYY-MM-DD" at `t`.
  virtual std::string localDate(Instant t) const { return localDateOf(t); }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }

  static const SystemClock& instance() {
    static const SystemClock clock;
    return clock;
  }
};

}  // namespace vorn
