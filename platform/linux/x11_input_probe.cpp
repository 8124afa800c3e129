#include "platform/linux/x11_input_probe.h"

#include <mutex>

#include <fmt/format.h>

// Xlib defines macros (Status, Bool, None) that clash with the core's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11_support.h"

namespace vorn {

using x11::XFreer;

struct X11InputProbe::Impl {
  std::mutex mutex;
  // Declared before the display, so the connection closes (and stops reporting) first.
  x11::ErrorRecord errors;
  x11::DisplayPtr display;
  std::unique_ptr<XScreenSaverInfo, XFreer> info;
};

X11InputProbe::X11InputProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11InputProbe::~X11InputProbe() = default;

Result<std::unique_ptr<X11InputProbe>> X11InputProbe::open(const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  ASSIGN_OR_RETURN(impl->display, x11::openDisplay(displayName, &impl->errors));
  int eventBase = 0, errorBase = 0;
  // Without the extension idle time is unknown.
  if (XScreenSaverQueryExtension(impl->display.get(), &eventBase, &errorBase)) {
    impl->info.reset(XScreenSaverAllocInfo());
    // An extension that is listed but does not answer is no better than none.
    Display* d = impl->display.get();
    if (impl->info && !XScreenSaverQueryInfo(d, DefaultRootWindow(d), impl->info.get())) impl->info.reset();
  }
  return std::unique_ptr<X11InputProbe>(new X11InputProbe(std::move(impl)));
}

Capability X11InputProbe::capability() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->info) return {"x11-screensaver", CapabilityState::Ok, ""};
  return {"x11-screensaver", CapabilityState::Unsupported, "The X server has no screen-saver extension."};
}

std::optional<std::uint32_t> X11InputProbe::idleMilliseconds() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display.get();
  if (!impl_->info || !XScreenSaverQueryInfo(d, DefaultRootWindow(d), impl_->info.get())) return std::nullopt;
  // The server's millisecond counter is 32 bits wide; keep the same wrap.
  return static_cast<std::uint32_t>(impl_->info->idle);
}

std::optional<std::pair<std::int32_t, std::int32_t>> X11InputProbe::cursorPosition() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display.get();
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return std::nullopt;
  return std::make_pair(static_cast<std::int32_t>(rootX), static_cast<std::int32_t>(rootY));
}

}  // namespace vorn
