#include "platform/windows/balloon_notifier.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "platform/windows/wide.h"

namespace vorn::win {

namespace {

constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"VornNotifierWindow";

void copyTruncated(wchar_t* out, std::size_t capacity, const std::string& text) {
  const std::wstring wide = toWide(text);
  const std::size_t n = std::min(wide.size(), capacity - 1);
  std::wmemcpy(out, wide.data(), n);
  out[n] = L'\0';
}

HWND makeWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  return CreateWindowExW(0, kWindowClass, L"Vorn", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

NOTIFYICONDATAW iconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

BalloonNotifier::BalloonNotifier() : window_(makeWindow()) {}

BalloonNotifier::~BalloonNotifier() {
  if (iconAdded_) {
    NOTIFYICONDATAW data = iconData(static_cast<HWND>(window_));
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (window_) DestroyWindow(static_cast<HWND>(window_));
}

Status BalloonNotifier::notify(const Notification& n) {
  if (!window_) return fail(AppError::other("The notification window could not be created"));
  HWND window = static_cast<HWND>(window_);
  NOTIFYICONDATAW data = iconData(window);
  if (!iconAdded_) {
    data.uFlags = NIF_ICON | NIF_TIP;
    data.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    copyTruncated(data.szTip, std::size(data.szTip), "Vorn");
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail(AppError::other("The notification area refused the icon"));
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    iconAdded_ = true;
  }
  data = iconData(window);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO | (n.sound ? 0 : NIIF_NOSOUND);
  copyTruncated(data.szInfoTitle, std::size(data.szInfoTitle), n.title);
  copyTruncated(data.szInfo, std::size(data.szInfo), n.body);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return fail(AppError::other("The notification could not be shown"));
  return ok();
}

Capability BalloonNotifier::capability() {
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) {
    return {"shell-notify-icon", CapabilityState::Unsupported, "This desktop has no notification area."};
  }
  return {"shell-notify-icon", CapabilityState::Ok, ""};
}

}  // namespace vorn::win
