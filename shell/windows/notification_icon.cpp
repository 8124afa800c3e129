/*
 * Keeps a single notification-area icon for the owner window through Shell_NotifyIconW. data()
 * builds the identity every call shares (owner handle plus kIconId). The added_ flag makes add()
 * and remove() safe to repeat, and the destructor calls remove(). onEvent() turns the icon's
 * callback events into a request to open the window, or into the context menu, whose choice
 * reaches the owner as WM_COMMAND.
 */
#include "shell/windows/notification_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "platform/windows/wide.h"
#include "shell/windows/app_window.h"

namespace vorn::shell {
namespace {

constexpr UINT kIconId = 1;

}  // namespace

NotificationIcon::NotificationIcon(HWND owner, HICON icon) : owner_(owner), icon_(icon) {}

NotificationIcon::~NotificationIcon() { remove(); }

NOTIFYICONDATAW NotificationIcon::data() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = owner_;
  nid.uID = kIconId;
  return nid;
}

bool NotificationIcon::add() {
  if (added_) return true;
  NOTIFYICONDATAW nid = data();
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = icon_;
  // szTip holds 128 wide characters, so copying at most 127 leaves the zeroed last one as the
  // terminator.
  wcsncpy(nid.szTip, tooltip_.c_str(), std::size(nid.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
  // Version 4 puts the event in the callback's low lParam word and the anchor point in wParam,
  // which is the layout onEvent expects. Its result is not checked, so the icon counts as added
  // either way.
  nid.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &nid);
  added_ = true;
  return true;
}

void NotificationIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW nid = data();
  Shell_NotifyIconW(NIM_DELETE, &nid);
  added_ = false;
}

void NotificationIcon::setTooltip(const std::string& text) {
  // The notification area shows at most 127 characters.
  tooltip_ = win::toWide(text).substr(0, 127);
  // Before add() the text is only stored, and add() copies it in when the icon is registered.
  if (!added_) return;
  NOTIFYICONDATAW nid = data();
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  wcsncpy(nid.szTip, tooltip_.c_str(), std::size(nid.szTip) - 1);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

bool NotificationIcon::onEvent(LPARAM event, WPARAM anchor) {
  switch (event) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
    case WM_LBUTTONUP: return true;
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP: showMenu(anchor); return false;
    default: return false;
  }
}

void NotificationIcon::showMenu(WPARAM anchor) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_STRING, kOpenCommand, L"Open Vorn");
  AppendMenuW(menu, MF_STRING, kStopCommand, L"Stop timer");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kQuitCommand, L"Quit Vorn");
  SetMenuDefaultItem(menu, kOpenCommand, FALSE);
  POINT at{GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)};
  // An anchor of (0,0) is replaced by the cursor position.
  if (at.x == 0 && at.y == 0) GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(owner_);
  TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

Capability NotificationIcon::capability() const {
  if (added_) return Capability{"notification-area", CapabilityState::Ok, ""};
  return Capability{"notification-area", CapabilityState::Unsupported,
                    "The notification area is not available (Explorer is not running)."};
}

}  // namespace vorn::shell
