/*
 * Checks the UTC instant helpers: formatting with a Z or a +00:00 suffix, parsing timestamps with
 * any offset back to UTC, rejecting malformed text, whole-second arithmetic, and the local
 * calendar date under a chosen time zone. The `at` helper builds each expected instant from civil
 * UTC fields so the cases read as dates.
 */
#include "core/base/instant.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono;

// Builds a UTC instant from a calendar date, a time of day and optional nanoseconds; invalid dates
// are never passed.
Instant at(int y, unsigned m, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// The fraction is printed in groups of three digits: 120 ms gives .120, 123456000 ns gives
// .123456, and 1 ns gives .000000001. A whole second gives no fraction at all.
TEST(Instant, FormatsWithTheFewestFractionDigits) {
  struct Case {
    Instant t;
    const char* z;
    const char* offset;
  } cases[] = {
      {at(2025, 3, 1, 9, 15, 2), "2025-03-01T09:15:02Z", "2025-03-01T09:15:02+00:00"},
      {at(2025, 3, 1, 9, 15, 2, 120'000'000), "2025-03-01T09:15:02.120Z", "2025-03-01T09:15:02.120+00:00"},
      {at(2025, 3, 1, 9, 15, 2, 123'456'000), "2025-03-01T09:15:02.123456Z", "2025-03-01T09:15:02.123456+00:00"},
      {at(2025, 3, 1, 9, 15, 2, 123'456'700), "2025-03-01T09:15:02.123456700Z", "2025-03-01T09:15:02.123456700+00:00"},
      {at(2025, 3, 1, 9, 15, 2, 1), "2025-03-01T09:15:02.000000001Z", "2025-03-01T09:15:02.000000001+00:00"},
      {at(1999, 12, 31, 23, 59, 59), "1999-12-31T23:59:59Z", "1999-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatZ(c.t), c.z);
    EXPECT_EQ(formatOffset(c.t), c.offset);
    // Both printed forms must also parse back to exactly the same instant.
    EXPECT_EQ(parseInstant(c.z), c.t) << c.z;
    EXPECT_EQ(parseInstant(c.offset), c.t) << c.offset;
  }
}

// +01:00 moves the time back one hour, -04:30 moves it forward 4.5 hours, lowercase t and z are
// accepted, and a single fraction digit means tenths. The last case crosses midnight into the
// previous day.
TEST(Instant, ParsesAnyOffsetToUtc) {
  struct Case {
    const char* text;
    Instant expected;
  } cases[] = {
      {"2025-03-01T10:15:02+01:00", at(2025, 3, 1, 9, 15, 2)},
      {"2025-03-01T04:45:02-04:30", at(2025, 3, 1, 9, 15, 2)},
      {"2025-03-01t09:15:02z", at(2025, 3, 1, 9, 15, 2)},
      {"2025-03-01T09:15:02.5Z", at(2025, 3, 1, 9, 15, 2, 500'000'000)},
      {"2025-03-01T00:30:00+01:00", at(2025, 2, 28, 23, 30, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInstant(c.text), c.expected) << c.text;
}

TEST(Instant, RejectsWhatIsNotAMoment) {
  // Rejects a date alone, a missing offset, an offset without a colon, February 30, hour 24, an
  // empty fraction, trailing text and month 13.
  for (const char* text : {"", "2025-03-01", "2025-03-01T09:15:02", "2025-03-01T09:15:02+0100", "2025-02-30T00:00:00Z",
                           "2025-03-01T24:00:00Z", "2025-03-01T09:15:02.Z", "2025-03-01T09:15:02Zjunk", "yesterday",
                           "2025-13-01T00:00:00Z"}) {
    EXPECT_FALSE(parseInstant(text).has_value()) << text;
  }
}

// Truncates toward zero in both directions: +1999 ms gives 1 and -1999 ms gives -1, not -2.
TEST(Instant, SecondsRoundTowardZero) {
  const auto t0 = at(2025, 1, 1, 0, 0, 0);
  EXPECT_EQ(secondsBetween(t0, t0 + milliseconds(1999)), 1);
  EXPECT_EQ(secondsBetween(t0 + milliseconds(1999), t0), -1);
  EXPECT_EQ(secondsBetween(t0, t0 + milliseconds(999)), 0);
  EXPECT_EQ(unixSeconds(fromUnixSeconds(1'700'000'000) + milliseconds(999)), 1'700'000'000);
}

// Changes TZ for the process and restores the previous value, or removes it if it was unset, so
// later tests see the original zone. tzset is called after each change so the C library rereads
// the zone.
TEST(Instant, LocalDateFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  EXPECT_EQ(localDateOf(at(2025, 6, 30, 12, 30, 0)), "2025-07-01");  // UTC+12 in winter
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 03:00 UTC on July 1 is still the evening of June 30 in New York, which is four hours behind
  // UTC in summer.
  EXPECT_EQ(localDateOf(at(2025, 7, 1, 3, 0, 0)), "2025-06-30");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace vorn
