#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "core/base/random.h"

namespace vorn::fake {

// Deterministic bytes from a seed (splitmix64). `queueUniform` makes the next uniform()
// draws return chosen values (clamped to the asked range), for tests that pick screenshot
// offsets or jitter; without queued values uniform() draws from the seeded bytes.
class FakeRandom final : public Random {
 public:
  explicit FakeRandom(std::uint64_t seed = 42) : state_(seed) {}
  void fill(std::span<std::uint8_t> out) override;
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) override;
  void queueUniform(std::int64_t value);

 private:
  std::mutex mutex_;
  std::uint64_t state_;
  std::deque<std::int64_t> queued_;
};

}  // namespace vorn::fake
