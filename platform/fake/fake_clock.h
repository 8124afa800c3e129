#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "core/base/clock.h"

namespace vorn::fake {

// A clock moved by hand. The local date uses a fixed UTC offset so tests do not depend on
// the machine's time zone.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant start = Instant{std::chrono::seconds{1'735'725'600}},  // 2025-01-01T10:00:00Z
                     std::chrono::minutes utcOffset = std::chrono::minutes{0});

  Instant now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  std::string localDate(Instant t) const override;

  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock only (it may go back); the monotonic clock is untouched.
  void setWall(Instant t);
  void setUtcOffset(std::chrono::minutes offset);

 private:
  mutable std::mutex mutex_;
  Instant wall_;
  std::chrono::steady_clock::time_point steady_;
  std::chrono::minutes offset_;
};

}  // namespace vorn::fake
