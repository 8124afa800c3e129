/*
 * Supplies the process-wide strong generator, a bounded uniform draw built on any Random's fill,
 * and random version 4 UUID text.
 */
#include "core/base/random.h"

#include <array>
#include <cstdlib>

namespace vorn {

SystemRandom& SystemRandom::instance() {
  static SystemRandom random;
  return random;
}

std::int64_t Random::uniform(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  // Rejection sampling keeps the draw uniform for any span.
  const std::uint64_t limit = span == 0 ? 0 : (UINT64_MAX - (UINT64_MAX % span));
  for (;;) {
    std::array<std::uint8_t, 8> b{};
    fill(b);
    std::uint64_t v = 0;
    // The bytes are read big-endian: the first filled byte becomes the top eight bits of v.
    for (auto byte : b) v = (v << 8) | byte;
    if (span == 0) return lo + static_cast<std::int64_t>(v);
    // For lo 1 and hi 6, span is 6, and draws at or above limit are redrawn, so each remainder 0
    // to 5 comes from equally many values of v.
    if (v < limit) return lo + static_cast<std::int64_t>(v % span);
  }
}

std::string uuidV4(Random& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  // Forces the version nibble to 4 and the top two bits of byte 8 to binary 10.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace vorn
