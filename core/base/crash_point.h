#pragma once

// Crash points for the crash-consistency tests. In a build with VORN_TEST_HOOKS,
// VORN_CRASH_POINT("label") kills the process with SIGKILL when the environment variable
// VORN_CRASH_AT names that label ("label", or "label:N" for the Nth time it is reached);
// VORN_CRASH_POINT_AT(a, b, ...) is the point labelled by its parts joined.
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

inline const CrashTarget& target() {
  static const CrashTarget t = crashTarget();
  return t;
}

inline void reached() {
  static std::atomic<unsigned long> hits{0};
  if (hits.fetch_add(1) + 1 >= target().hit) ::kill(::getpid(), SIGKILL);
}

inline void crashPoint(std::string_view label) {
  if (target().label.empty() || target().label != label) return;
  reached();
}

// The label made of `parts` one after another, compared without building it.
template <typename... Parts>
inline void crashPointJoined(const Parts&... parts) {
  std::string_view label = target().label;
  if (label.empty()) return;
  for (const std::string_view part : {std::string_view(parts)...}) {
    if (label.substr(0, part.size()) != part) return;
    label.remove_prefix(part.size());
  }
  if (label.empty()) reached();
}

}  // namespace vorn::testhooks

#define VORN_CRASH_POINT(label) ::vorn::testhooks::crashPoint(label)
#define VORN_CRASH_POINT_AT(...) ::vorn::testhooks::crashPointJoined(__VA_ARGS__)

#else

#define VORN_CRASH_POINT(label) ((void)0)
#define VORN_CRASH_POINT_AT(...) ((void)0)

#endif
