#include "platform/linux/x11_support.h"

#include <map>
#include <mutex>

#include <string_view>

#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

namespace vorn::x11 {

namespace {

std::mutex trapMutex;
std::map<Display*, ErrorRecord*> trapped;
XErrorHandler previousHandler = nullptr;
bool installed = false;

int onXError(Display* d, XErrorEvent* e) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(trapMutex);
    auto it = trapped.find(d);
    if (it != trapped.end()) {
      it->second->failed = true;
      it->second->count += 1;
      it->second->lastCode = e->error_code;
      return 0;
    }
    previous = previousHandler;
  }
  return previous ? previous(d, e) : 0;
}

}  // namespace

void trapErrors(Display* display, ErrorRecord* record) {
  std::lock_guard lock(trapMutex);
  if (!installed) {
    // Installed once and kept: whoever installs a handler later (GTK at start-up) chains
    // to whatever it replaced, and ours keeps chaining to what was there before it.
    previousHandler = XSetErrorHandler(onXError);
    installed = true;
  }
  trapped[display] = record;
}

void untrapErrors(Display* display) {
  std::lock_guard lock(trapMutex);
  trapped.erase(display);
}

Result<DisplayPtr> openDisplay(const std::string& name, ErrorRecord* record) {
  DisplayPtr display(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
  if (!display)
    return fail(AppError::other(fmt::format("cannot open X display \"{}\"", name.empty() ? "$DISPLAY" : name)));
  trapErrors(display.get(), record);
  return display;
}

bool isXWayland(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
  if (!XRRQueryExtension(display, &event, &error)) return false;
  std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> resources(
      XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)), &XRRFreeScreenResources);
  if (!resources) return false;
  for (int i = 0; i < resources->noutput; ++i) {
    std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> output(
        XRRGetOutputInfo(display, resources.get(), resources->outputs[i]), &XRRFreeOutputInfo);
    if (output && std::string_view(output->name, output->nameLen).starts_with("XWAYLAND")) return true;
  }
  return false;
}

}  // namespace vorn::x11
