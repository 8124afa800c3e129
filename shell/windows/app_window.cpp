#include "shell/windows/app_window.h"

#include <memory>

#include "platform/windows/wide.h"

namespace vorn::shell {

HWND AppWindow::create(AppWindow& self, std::string* error) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &AppWindow::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kAppWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    *error = "the program's window class cannot be registered: " + win::errorText(GetLastError());
    return nullptr;
  }
  self.threadId_ = GetCurrentThreadId();
  self.taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Top-level but never shown: a message-only window would not hear TaskbarCreated.
  self.hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kAppWindowClass, L"Vorn", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               wc.hInstance, &self);
  if (self.hwnd_ == nullptr) *error = "the program's window cannot be created: " + win::errorText(GetLastError());
  return self.hwnd_;
}

AppWindow::~AppWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void AppWindow::post(std::function<void()> work) {
  auto* box = new std::function<void()>(std::move(work));
  if (!PostMessageW(hwnd_, kRunMessage, 0, reinterpret_cast<LPARAM>(box))) delete box;
}

LRESULT CALLBACK AppWindow::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    // Messages arrive before CreateWindowExW returns the handle.
    static_cast<AppWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<AppWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT AppWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunMessage: {
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lParam));
      (*work)();
      return 0;
    }
    case kProbeMessage: return handlers_.probe ? handlers_.probe() : 0;
    case kTrayMessage:
      // Version 4 of the icon's protocol: the event in the low word, the anchor point in wParam.
      if (handlers_.trayEvent) handlers_.trayEvent(LOWORD(lParam), wParam);
      return 0;
    case WM_COMMAND:
      if (handlers_.menuCommand) handlers_.menuCommand(LOWORD(wParam));
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data == nullptr || data->dwData != kShowRequest) return FALSE;
      if (handlers_.showMain) handlers_.showMain();
      return TRUE;
    }
    default:
      if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        if (handlers_.taskbarCreated) handlers_.taskbarCreated();
        return 0;
      }
      return DefWindowProcW(hwnd_, message, wParam, lParam);
  }
}

}  // namespace vorn::shell
