#pragma once

// Crash points for the crash-consistency tests. In a build with VORN_TEST_HOOKS,
// VORN_CRASH_POINT("label") kills the process with SIGKILL when the environment variable
// VORN_CRASH_AT names that label ("label", or "label:N" for the Nth time it is reached).
// Without VORN_TEST_HOOKS the macro compiles to nothing.

#if defined(VORN_TEST_HOOKS) && VORN_TEST_HOOKS

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vorn::testhooks {

struct CrashTarget {
  std::string_view label;
  unsigned long hit = 1;
};

inline CrashTarget crashTarget() {
  const char* env = std::getenv("VORN_CRASH_AT");
  CrashTarget t;
  if (env == nullptr) return t;
  t.label = env;
  if (const auto colon = t.label.rfind(':'); colon != std::string_view::npos) {
    const std::string_view count = t.label.substr(colon + 1);
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec == std::errc() && end == count.data() + count.size() && n > 0) t.hit = n;
    t.label = t.label.substr(0, colon);
  }
  return t;
}

inline void crashPoint(std::string_view label) {
  static const CrashTarget target = crashTarget();
  if (target.label.empty() || target.label != label) return;
  static std::atomic<unsigned long> hits{0};
  if (hits.fetch_add(1) + 1 >= target.hit) ::kill(::getpid(), SIGKILL);
}

}  // namespace vorn::testhooks

#define VORN_CRASH_POINT(label) ::vorn::testhooks::crashPoint(label)

#else

#define VORN_CRASH_POINT(label) ((void)0)

#endif
