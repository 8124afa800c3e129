/*
 * Shows a small fixed-size window saying the WebView2 Runtime is missing. One button opens the
 * runtime's download page and the other hides the window. show() builds the window and its three
 * controls once, and after that only restores and raises it. proc() finds the object through
 * GWLP_USERDATA, which WM_NCCREATE fills from the this pointer passed to CreateWindowExW. Closing
 * hides rather than destroys, so hwnd_ stays valid until the destructor.
 */
#include "shell/windows/runtime_missing_window.h"

namespace vorn::shell {
namespace {

constexpr int kDownloadButton = 101;
constexpr int kCloseButton = 102;
constexpr const wchar_t* kMessage =
    L"Vorn shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on "
    L"this computer.\r\n\r\nInstall the runtime from its download page, then open Vorn again. "
    L"Until then the timer keeps working from Vorn's icon in the notification area.";

}  // namespace

RuntimeMissingWindow::~RuntimeMissingWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  // The font is owned here and is deleted only after the window, and the controls using the font,
  // have been destroyed.
  if (font_ != nullptr) DeleteObject(font_);
}

void RuntimeMissingWindow::show() {
  if (hwnd_ == nullptr) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &RuntimeMissingWindow::proc;
    wc.hInstance = instance;
    wc.hIcon = icon_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kRuntimeMissingClass;
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, kRuntimeMissingClass, L"Vorn", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                            CW_USEDEFAULT, CW_USEDEFAULT, 460, 240, nullptr, nullptr, instance, this);
    // If creation fails, hwnd_ stays null, so the next show() tries again.
    if (hwnd_ == nullptr) return;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      // The controls take the system message font; if the metrics cannot be read they keep their
      // default font.
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    const HWND controls[] = {
        CreateWindowExW(0, L"STATIC", kMessage, WS_CHILD | WS_VISIBLE, 16, 16, 412, 110, hwnd_, nullptr, instance,
                        nullptr),
        CreateWindowExW(0, L"BUTTON", L"Download the WebView2 Runtime", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 16,
                        140, 250, 30, hwnd_, reinterpret_cast<HMENU>(kDownloadButton), instance, nullptr),
        CreateWindowExW(0, L"BUTTON", L"Close", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 328, 140, 100, 30, hwnd_,
                        reinterpret_cast<HMENU>(kCloseButton), instance, nullptr)};
    for (HWND control : controls) {
      if (control != nullptr && font_ != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
    }
  }
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
}

LRESULT CALLBACK RuntimeMissingWindow::proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // This is null for messages that arrive before WM_NCCREATE, which is why the download branch
  // checks self first.
  auto* self = reinterpret_cast<RuntimeMissingWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (self != nullptr && LOWORD(wParam) == kDownloadButton) {
        // The browser reports its own failures; this window has nothing to add.
        (void)self->opener_.open(kWebView2DownloadUrl);
        return 0;
      }
      if (LOWORD(wParam) == kCloseButton) {
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      break;
    // Hiding instead of passing the message to DefWindowProcW keeps the window alive for the next
    // show().
    case WM_CLOSE: ShowWindow(hwnd, SW_HIDE); return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace vorn::shell
