#include "platform/gnome/gnome_tray.h"

#include <string>

#include "platform/gnome/gnome_bus.h"

namespace vorn::gnome {

Capability gnomeTrayCapability(bool watcherPresent) {
  if (watcherPresent) return {"status-notifier-item", CapabilityState::Ok, ""};
  return {"status-notifier-item", CapabilityState::NeedsExtension,
          std::string("Turn on the GNOME Shell extension ") + kAppIndicatorExtension +
              " (AppIndicator and KStatusNotifierItem Support) to see Vorn in the top bar."};
}

Capability gnomeTrayCapability() {
  auto bus = openSessionBus();
  return gnomeTrayCapability(bus && nameHasOwner(bus->get(), "org.kde.StatusNotifierWatcher"));
}

}  // namespace vorn::gnome
