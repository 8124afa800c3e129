#pragma once

#include <string>

#include <windows.h>

#include <shellapi.h>

#include "platform/platform.h"

namespace vorn::shell {

// The program's notification-area icon: its tooltip, a left click that opens the main window
// and the menu "Open Vorn", "Stop timer", "Quit Vorn" (sent as WM_COMMAND kOpenCommand,
// kStopCommand, kQuitCommand to the owner window). Explorer forgets every icon when it
// restarts; readd() on TaskbarCreated puts it back.
//
// Threading: main thread only (the owner window's).
class NotificationIcon {
 public:
  NotificationIcon(HWND owner, HICON icon);
  ~NotificationIcon();
  NotificationIcon(const NotificationIcon&) = delete;
  NotificationIcon& operator=(const NotificationIcon&) = delete;

  // Adds the icon; false when the notification area refused it (none yet: Explorer not
  // started), in which case TaskbarCreated brings it later.
  bool add();
  void readd() { added_ = false, add(); }
  void remove();
  bool added() const { return added_; }
  void setTooltip(const std::string& text);
  // The callback message's event (low word of lParam) with the anchor point in `anchor`.
  // Returns true for a left click (open the main window); shows the menu on a right click.
  bool onEvent(LPARAM event, WPARAM anchor);
  Capability capability() const;

 private:
  NOTIFYICONDATAW data() const;
  void showMenu(WPARAM anchor);

  HWND owner_;
  HICON icon_;
  std::wstring tooltip_ = L"Vorn";
  bool added_ = false;
};

}  // namespace vorn::shell
