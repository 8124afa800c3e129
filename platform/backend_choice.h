#pragma once

// Choosing a back-end for one platform service from candidates probed in order.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// How much use a back-end in this state is to the user: a lower rank is better. One that works
// beats one the user can enable (a grant, then an extension), which beats one that was refused
// or cannot work at all.
constexpr int capabilityRank(CapabilityState state) {
  switch (state) {
    case CapabilityState::Ok: return 0;
    case CapabilityState::NeedsGrant: return 1;
    case CapabilityState::NeedsExtension: return 2;
    case CapabilityState::Denied: return 3;
    case CapabilityState::Unsupported: return 4;
  }
  return 4;
}

// Something that looks for one back-end of a service in this session: null when the session
// does not offer its mechanism at all.
template <class Service>
using BackendProbe = std::function<std::unique_ptr<Service>()>;

// Runs the probes in order, the order of preference, and keeps the first back-end that works;
// later probes do not run. When none works, the one with the best state (the earliest on a
// tie), so its capability tells the user what would make it work; null when no probe found
// anything.
template <class Service>
std::unique_ptr<Service> firstWorking(const std::vector<BackendProbe<Service>>& probes) {
  std::unique_ptr<Service> best;
  int bestRank = 0;
  for (const auto& probe : probes) {
    std::unique_ptr<Service> candidate = probe();
    if (!candidate) continue;
    const int rank = capabilityRank(candidate->capability().state);
    if (rank == 0) return candidate;
    if (!best || rank < bestRank) {
      best = std::move(candidate);
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace vorn
