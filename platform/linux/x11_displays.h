#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// Monitors from XRandR and pictures of the root window: XShmGetImage through one shared
// segment kept between grabs (grown when a larger monitor needs it), XGetImage when the
// server offers no shared memory or it fails.
//
// Threading: owns its own X connection; every call takes the object's mutex, so captures on
// several workers take turns. Installs a process-wide X error handler that records errors
// instead of exiting.
class X11Displays final : public Displays {
 public:
  // Connects to `displayName`, or to $DISPLAY when null. `sharedMemory` false keeps every
  // grab on XGetImage (for comparisons; shared memory is used whenever the server offers it).
  static Result<std::unique_ptr<X11Displays>> open(const char* displayName = nullptr, bool sharedMemory = true);
  ~X11Displays() override;
  X11Displays(const X11Displays&) = delete;
  X11Displays& operator=(const X11Displays&) = delete;

  // The active monitors in XRandR's order with their position and size in physical pixels;
  // the whole screen as one monitor when the server has no RandR.
  Result<std::vector<MonitorRect>> monitors() override;
  // A B, G, R, X copy of the monitor's rectangle of the root window.
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;
  Capability capability() override;
  // X11 asks nobody.
  Status requestGrant() override { return ok(); }

  // Whether grabs still go through shared memory (false after a fallback to XGetImage).
  bool usesSharedMemory() const;

 private:
  struct Impl;
  explicit X11Displays(std::unique_ptr<Impl> impl);

  mutable std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
