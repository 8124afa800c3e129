#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vorn {

// Screenshots on wlroots compositors (sway and others): zwlr_screencopy_manager_v1 copies each
// output into a shared-memory buffer of ours, without any dialog; positions come from
// zxdg_output_manager_v1, sizes from the output's current mode. Monitors are named by their
// output (connector) names.
//
// Threading: any thread; calls are serialised by an internal lock.
class WlrScreencopyDisplays final : public Displays {
 public:
  // `primaryOutput` names the output to mark primary (sway: the focused one); absent or empty,
  // the first output is. Fails when there is no Wayland display.
  static Result<std::unique_ptr<WlrScreencopyDisplays>> open(
      const std::string& displayName = {}, std::function<std::optional<std::string>()> primaryOutput = {});
  ~WlrScreencopyDisplays() override;

  Result<std::vector<MonitorRect>> monitors() override;
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;
  Capability capability() override;
  // Nothing to ask: the protocol needs no permission.
  Status requestGrant() override { return ok(); }

 private:
  struct Impl;
  explicit WlrScreencopyDisplays(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Copies a 32-bit shm frame into B, G, R, X rows top to bottom. `format` is a wl_shm format
// code; `yInvert` says the compositor delivered the rows bottom to top. Fails for formats other
// than [AX]RGB8888 and [AX]BGR8888.
Result<PixelBuffer> shmFrameToBgrx(const std::uint8_t* data, std::uint32_t format, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t stride, bool yInvert);

}  // namespace vorn
