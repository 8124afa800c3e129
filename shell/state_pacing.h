#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vorn::shell {

// Which of the tracker's once-a-second states a page needs. A page showing a running timer
// advances its clock itself, from the last state it was given ("elapsedSeconds" and
// "todaySeconds") and the seconds since it arrived; a state that differs from that one only by
// this advance would cost the page a render that changes nothing it shows.
class StatePacer {
 public:
  // Whether the page must be sent `next`, built at `nowUs` (monotonic microseconds). A state
  // let through becomes the one the page counts from.
  bool admit(const nlohmann::ordered_json& next, std::int64_t nowUs);
  // `state` was sent regardless (the newest one, to a window back on screen).
  void sent(const nlohmann::ordered_json& state, std::int64_t nowUs);
  // The page starts again with nothing (a new load).
  void reset() { last_.reset(); }

 private:
  std::optional<nlohmann::ordered_json> last_;
  std::int64_t lastUs_ = 0;
};

}  // namespace vorn::shell
