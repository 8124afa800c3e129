#pragma once

#include <string_view>

namespace vorn {

// Whether the session bus has a service under `name` now, or can start one on demand (an
// activatable name). False when there is no session bus at all. A blocking round trip: meant
// for start-up probes, not for every tick.
bool sessionBusOffers(std::string_view name);

}  // namespace vorn
