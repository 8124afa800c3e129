#include "platform/fake/fake_random.h"

#include <algorithm>

namespace vorn::fake {

void FakeRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  for (auto& b : out) {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    b = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
}

void FakeRandom::queueUniform(std::int64_t value) {
  std::lock_guard lock(mutex_);
  queued_.push_back(value);
}

std::int64_t FakeRandom::uniform(std::int64_t lo, std::int64_t hi) {
  {
    std::lock_guard lock(mutex_);
    if (!queued_.empty()) {
      const auto v = queued_.front();
      queued_.pop_front();
      return std::clamp(v, lo, hi);
    }
  }
  return Random::uniform(lo, hi);
}

}  // namespace vorn::fake
