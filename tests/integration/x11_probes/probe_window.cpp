// A minimal X client for the probe tests: maps one window, optionally with WM_CLASS and
// _NET_WM_PID, prints its id and stays until its standard input closes.
//   probe_window [--class NAME] [--no-pid]

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  std::string cls;
  bool pid = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) cls = argv[++i];
    if (std::strcmp(argv[i], "--no-pid") == 0) pid = false;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xffffff);
  if (!cls.empty()) {
    std::string instance = "probe";
    XClassHint hint{instance.data(), cls.data()};
    XSetClassHint(d, w, &hint);
  }
  if (pid) {
    unsigned long value = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == MapNotify) break;
  }
  std::printf("%lu\n", w);
  std::fflush(stdout);
  pollfd in{STDIN_FILENO, POLLIN, 0};
  char buf[64];
  while (poll(&in, 1, -1) >= 0 && read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
