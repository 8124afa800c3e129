#pragma once

#include "platform/platform.h"

namespace vorn::win {

// Every monitor at its native resolution, copied from the desktop with GDI.
// Threading: any thread; each grab uses its own device contexts.
class GdiDisplays final : public Displays {
 public:
  Result<std::vector<MonitorRect>> monitors() override;
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;
  Capability capability() override;
  Status requestGrant() override { return ok(); }
};

}  // namespace vorn::win
