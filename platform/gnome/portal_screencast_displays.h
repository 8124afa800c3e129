#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/screencast_portal.h"
#include "platform/platform.h"

namespace vorn::gnome {

// Screenshots on GNOME through the ScreenCast portal and PipeWire. The user grants capture once
// (requestGrant, from a click); the portal's restore token, kept in the data folder, then starts
// each later session without a dialog, also after the shell restarts. monitors() runs one
// session for all monitors and keeps one frame of each; grab() hands those frames out.
//
// Never asks from a capture: without a stored grant, or when the monitors differ from those the
// grant was given for, it fails at once and capability() says NeedsGrant. A stale token is met
// by the portal with its dialog, which the request's short time limit takes down again.
//
// Threading: any thread; one portal request at a time (a capture while a grant dialog is open
// fails rather than queue behind it).
class PortalScreenCastDisplays final : public Displays {
 public:
  struct Options {
    // The restore grant's file, in the data folder.
    std::filesystem::path grantFile;
    // Each request of a capture with a stored grant (answered in well under a second).
    std::chrono::milliseconds captureLimit{5000};
    // Each request of a grant, the user's dialog included.
    std::chrono::milliseconds grantLimit{120000};
    // The frames of one capture.
    std::chrono::milliseconds frameLimit{5000};
  };

  static Result<std::unique_ptr<PortalScreenCastDisplays>> open(Options options);

  Result<std::vector<MonitorRect>> monitors() override;
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;
  Capability capability() override;
  Status requestGrant() override;

 private:
  PortalScreenCastDisplays(Connection bus, Options options) : bus_(std::move(bus)), options_(std::move(options)) {}
  // Under requestMutex_.
  Result<std::vector<MonitorRect>> capture();
  void needsGrant(std::string detail);

  Connection bus_;
  Options options_;
  std::timed_mutex requestMutex_;
  std::mutex stateMutex_;
  std::optional<Capability> known_;
  std::map<std::string, PixelBuffer> frames_;
};

}  // namespace vorn::gnome
