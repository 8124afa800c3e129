#pragma once

// Shared pieces of the X11 implementations.
//
// Xlib reports protocol errors (a window that vanished between two requests: BadWindow)
// through one process-wide handler whose default ends the process, and GTK installs its own.
// Our own connections route their errors into a per-connection record instead; errors on
// every other connection still reach the handler that was there before.

#include <memory>
#include <string>

#include "core/base/result.h"

// Xlib defines macros (Status, Bool, None) that clash with the core's names: include it last.
#include <X11/Xlib.h>

namespace vorn::x11 {

struct ErrorRecord {
  // Set by every error; callers clear it before a request and read it after.
  bool failed = false;
  unsigned long count = 0;
  int lastCode = 0;
};

// Routes the errors of `display` into `record` until untrapErrors. Errors are delivered on the
// thread making the failing call, so the record needs no lock of its own.
void trapErrors(Display* display, ErrorRecord* record);
void untrapErrors(Display* display);

// Owners for Xlib resources. Closing a display also ends its error routing.
struct DisplayCloser {
  void operator()(Display* d) const {
    if (!d) return;
    untrapErrors(d);
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens `name` (empty: $DISPLAY) with its errors routed into `record`.
Result<DisplayPtr> openDisplay(const std::string& name, ErrorRecord* record);

// Whether the server is XWayland, the X server of a Wayland desktop, which knows only its own
// X clients. Asked of the server: its XWAYLAND extension (newer releases) or the names it gives
// its outputs ("XWAYLAND0", ...).
bool isXWayland(Display* display);

struct XFreer {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

}  // namespace vorn::x11
