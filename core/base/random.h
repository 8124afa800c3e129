#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vorn {

// Fills `out` from the kernel's cryptographically strong source (getrandom). Aborts only if
// the kernel cannot provide randomness at all, which no supported system does.
void secureRandomBytes(std::span<std::uint8_t> out);

// Source of randomness for the core. The system one is cryptographically strong; tests
// substitute a deterministic one.
class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
  // Uniform over [lo, hi], both ends included.
  virtual std::int64_t uniform(std::int64_t lo, std::int64_t hi);
};

class SystemRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override { secureRandomBytes(out); }
  static SystemRandom& instance();
};

// A random version 4 UUID in lower-case hyphenated text (36 characters).
std::string uuidV4(Random& random);
inline std::string uuidV4() { return uuidV4(SystemRandom::instance()); }

}  // namespace vorn
