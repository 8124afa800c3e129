/*
 * Formats and parses RFC 3339 UTC timestamps, and converts between Instant, Unix seconds and local
 * dates. formatInstant splits the instant into a calendar day and a time of day with std::chrono
 * calendar types. parseInstant checks fixed positions with the digits helper, then reads an
 * optional fraction and a required offset, and validates the calendar fields last.
 */
#include "core/base/instant.h"

#include <ctime>

#include <fmt/format.h>

namespace vorn {

namespace {

using namespace std::chrono;

// Reads exactly n decimal digits starting at pos; a string that is too short or any non-digit
// fails and leaves out unchanged.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatInstant(Instant t, UtcSuffix suffix) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  // Flooring to days keeps the time of day non-negative even before the epoch, so hh_mm_ss never
  // sees a negative duration.
  const hh_mm_ss<nanoseconds> tod{t - day};
  const auto nanos = tod.subseconds().count();

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (nanos != 0) {
    // Uses the shortest width that holds the value exactly: 120000000 ns prints ".120", and 1500
    // ns prints ".000001500" because 1500 is not a whole number of microseconds.
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::optional<Instant> parseInstant(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, which truncates to nanoseconds; the value
      // is then scaled up, so ".5" becomes 500000000.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int offsetMinutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is a leap second: RFC 3339 allows it; it is folded into the next second.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  Instant t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos};
  // Subtracting the offset converts local time to UTC: "10:00:00+02:00" becomes 08:00:00Z.
  return t - minutes{offsetMinutes};
}

// duration_cast truncates toward zero, so 1.9 s gives 1 and -1.9 s gives -1.
std::int64_t secondsBetween(Instant from, Instant to) { return duration_cast<seconds>(to - from).count(); }

// floor rounds down, so an instant half a second before the epoch gives -1.
std::int64_t unixSeconds(Instant t) { return floor<seconds>(t).time_since_epoch().count(); }

Instant fromUnixSeconds(std::int64_t s) { return Instant{seconds{s}}; }

std::string localDateOf(Instant t) {
  const std::time_t secs = static_cast<std::time_t>(unixSeconds(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace vorn
