#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace vorn {

// Screenshots under KDE Plasma: org.kde.KWin.ScreenShot2 CaptureScreen writes each output's
// picture at its native resolution into a pipe of ours, without any dialog. KWin answers only a
// program whose installed desktop entry (Exec = this executable) names the interface in
// X-KDE-DBUS-Restricted-Interfaces; without it the capability says so (no dialog can grant it).
// Outputs, their positions and the primary one come from the Wayland connection.
//
// Threading: any thread; calls are serialised by an internal lock.
class KWinScreenShotDisplays final : public Displays {
 public:
  // Fails without a Wayland display, a session bus or KWin's screenshot interface on it. A
  // missing grant is not a failure: capability() tells it.
  static Result<std::unique_ptr<KWinScreenShotDisplays>> open(const std::string& waylandDisplay = {});
  ~KWinScreenShotDisplays() override;

  Result<std::vector<MonitorRect>> monitors() override;
  Result<PixelBuffer> grab(const MonitorRect& monitor) override;
  Capability capability() override;
  // The grant comes with the installed desktop entry, not from a question to the user.
  Status requestGrant() override;

 private:
  struct Impl;
  explicit KWinScreenShotDisplays(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Converts the raw QImage KWin wrote (`format` is a QImage::Format code) into B, G, R, X rows.
// The 32-bit formats RGB32, ARGB32 and ARGB32_Premultiplied are already B, G, R, X/A in memory.
Result<PixelBuffer> qimageToBgrx(std::vector<std::uint8_t> data, std::uint32_t format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t stride);

}  // namespace vorn
