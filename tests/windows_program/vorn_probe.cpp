// Looks at a running Vorn from outside, for the installed-program test under Wine: its hidden
// window's state bits, a visible window by class, and the menu's "Quit Vorn".
//
//   vorn_probe wait-app SECONDS     waits for the program's window; prints its state bits
//   vorn_probe state                prints the state bits (exit 2: no program running)
//   vorn_probe visible CLASS        exit 0 when a visible window of that class exists
//   vorn_probe quit                 sends the menu's "Quit Vorn" command
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/windows/app_window.h"

namespace {

HWND appWindow() { return FindWindowW(vorn::shell::kAppWindowClass, nullptr); }

int printState(HWND app) {
  DWORD_PTR bits = 0;
  if (!SendMessageTimeoutW(app, vorn::shell::kProbeMessage, 0, 0, SMTO_ABORTIFHUNG, 10000, &bits)) return 3;
  std::printf("store=%d tray=%d runtime-missing-window=%d main-window=%d\n", (bits & vorn::shell::kProbeStoreOpen) != 0,
              (bits & vorn::shell::kProbeTrayIcon) != 0, (bits & vorn::shell::kProbeRuntimeMissingShown) != 0,
              (bits & vorn::shell::kProbeMainWindow) != 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait-app" && argc == 3) {
    const ULONGLONG deadline = GetTickCount64() + std::strtoull(argv[2], nullptr, 10) * 1000;
    // The window exists before the program has finished starting: wait for the icon too.
    for (;;) {
      HWND app = appWindow();
      DWORD_PTR bits = 0;
      if (app != nullptr && SendMessageTimeoutW(app, vorn::shell::kProbeMessage, 0, 0, SMTO_ABORTIFHUNG, 1000, &bits) &&
          (bits & vorn::shell::kProbeTrayIcon) != 0) {
        return printState(app);
      }
      if (GetTickCount64() >= deadline) return app != nullptr ? printState(app) : 1;
      Sleep(100);
    }
  }
  if (command == "state" && argc == 2) {
    HWND app = appWindow();
    return app == nullptr ? 2 : printState(app);
  }
  if (command == "visible" && argc == 3) {
    const std::wstring cls(argv[2], argv[2] + std::strlen(argv[2]));
    HWND window = FindWindowW(cls.c_str(), nullptr);
    return window != nullptr && IsWindowVisible(window) ? 0 : 1;
  }
  if (command == "quit" && argc == 2) {
    HWND app = appWindow();
    if (app == nullptr) return 2;
    return PostMessageW(app, WM_COMMAND, vorn::shell::kQuitCommand, 0) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: vorn_probe wait-app SECONDS | state | visible CLASS | quit\n");
  return 64;
}
