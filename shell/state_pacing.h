#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vorn::shell {

// Which of the tracker's once-a-second states a page needs. A page showing a running timer
// advances its clock itself, from the last state it was given ("elapsedSeconds" and
// "todaySeconds") and the seconds since it arrived; a state that differs from that one only by
// this advance would cost the page a render that changes nothing it shows.
//
// While a timer runs, the count of events waiting to be sent goes up and back down within a
// second each time a sample is written and delivered (every ten seconds): a new count is
// given to the page only once it has stood for kQueueSettleUs, so a delivery that keeps up costs
// the page nothing and its footer does not flicker, and a count that grows (offline) shows
// within two seconds.
class StatePacer {
 public:
  static constexpr std::int64_t kQueueSettleUs = 2'000'000;

  // Whether the page must be sent `next`, built at `nowUs` (monotonic microseconds). A state
  // let through becomes the one the page counts from.
  bool admit(const nlohmann::ordered_json& next, std::int64_t nowUs);
  // `state` was sent regardless (the newest one, to a window back on screen).
  void sent(const nlohmann::ordered_json& state, std::int64_t nowUs);
  // The page starts again with nothing (a new load).
  void reset() {
    last_.reset();
    queueSinceUs_.reset();
  }

 private:
  std::optional<nlohmann::ordered_json> last_;
  std::int64_t lastUs_ = 0;
  // When a count of waiting events other than the page's was first seen, while it stands.
  std::optional<std::int64_t> queueSinceUs_;
};

}  // namespace vorn::shell
