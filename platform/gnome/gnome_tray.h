#pragma once

#include "platform/platform.h"

namespace vorn::gnome {

// The AppIndicator extension GNOME needs to show tray icons (StatusNotifierItems).
inline constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";

// The tray on GNOME: a StatusNotifierItem shows only while a StatusNotifierWatcher exists,
// which stock GNOME has only with the AppIndicator extension on.
Capability gnomeTrayCapability(bool watcherPresent);

// The same, asking the session bus whether org.kde.StatusNotifierWatcher is owned now.
Capability gnomeTrayCapability();

}  // namespace vorn::gnome
