#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// A UTC moment with nanosecond precision.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Which suffix an RFC 3339 text carries: stored records and the UI use "Z", outbox payloads
// and queue timestamps "+00:00".
enum class UtcSuffix { Z, Offset };

// RFC 3339 in UTC with the fewest fraction digits (0, 3, 6 or 9) that hold the value exactly.
std::string formatInstant(Instant t, UtcSuffix suffix);
inline std::string formatZ(Instant t) { return formatInstant(t, UtcSuffix::Z); }
inline std::string formatOffset(Instant t) { return formatInstant(t, UtcSuffix::Offset); }

// Reads RFC 3339 with any offset ("Z", "z", "+hh:mm", "-hh:mm") and 1 to 9 fraction digits,
// converting to UTC. Absent when the text is not such a moment.
std::optional<Instant> parseInstant(std::string_view text);

// Whole seconds from `from` to `to`, rounded toward zero.
std::int64_t secondsBetween(Instant from, Instant to);

// Whole Unix seconds of an instant, rounded down.
std::int64_t unixSeconds(Instant t);

Instant fromUnixSeconds(std::int64_t seconds);

// "YYYY-MM-DD" of the calendar date at `t` in the process's local time zone.
std::string localDateOf(Instant t);

}  // namespace vorn
