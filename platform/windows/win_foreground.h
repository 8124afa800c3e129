#pragma once

#include <string>

#include "platform/platform.h"

namespace vorn::win {

// The process owning the foreground window, its executable and the name its version resource
// gives it. Threading: any thread; no state.
class WinForegroundApp final : public ForegroundApp {
 public:
  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;
};

// The application's name from the executable's version resource (FileDescription, then
// ProductName, of the first listed translation, trimmed of NULs), else the file name without
// its extension.
std::string displayNameOf(const std::wstring& executablePath);

}  // namespace vorn::win
