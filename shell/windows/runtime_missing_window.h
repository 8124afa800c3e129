#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace vorn::shell {

inline constexpr const wchar_t* kRuntimeMissingClass = L"VornRuntimeMissing";
inline constexpr const char* kWebView2DownloadUrl = "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the program shows in place of its page when the WebView2 Runtime is not installed: a
// plain window that says so and opens the runtime's download page. Closing it only hides it;
// the program goes on from its notification-area icon, and "Open Vorn" shows it again.
//
// Threading: main thread only.
class RuntimeMissingWindow {
 public:
  RuntimeMissingWindow(LinkOpener& opener, HICON icon) : opener_(opener), icon_(icon) {}
  ~RuntimeMissingWindow();
  RuntimeMissingWindow(const RuntimeMissingWindow&) = delete;
  RuntimeMissingWindow& operator=(const RuntimeMissingWindow&) = delete;

  // Creates the window on first use, then shows and raises it.
  void show();
  bool visible() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_) != FALSE; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  LinkOpener& opener_;
  HICON icon_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace vorn::shell
