#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

#include "commands/dispatcher.h"
#include "platform/platform.h"
#include "shell/windows/app_window.h"
#include "shell/windows/notification_icon.h"
#include "shell/windows/runtime_missing_window.h"
#include "shell/windows/web_bridge.h"

namespace vorn::shell {

inline constexpr const wchar_t* kWebWindowClass = L"VornWebWindow";

// The installed WebView2 Runtime's version, found through the loader DLL beside the program;
// nothing when the loader or the runtime is missing (`why` says which).
std::optional<std::wstring> webView2RuntimeVersion(std::string* why);

struct WebViewEnvironment;

// Windows by label, each a Win32 window holding a WebView2 control that shows the app page
// from the program's resources (serveAppFile), with the bridge (WebBridge) over web messages,
// close-to-hide for the main window and links handed to the desktop. Without the runtime no
// page can be shown: create() fails, and the main window is the RuntimeMissingWindow.
//
// Threading: Win32 and WebView2 are touched on the main thread only. The fire-and-forget calls
// queue their work there from any thread; the waiting calls run there and wait for it.
class WinWindowHost final : public WindowHost {
 public:
  struct Options {
    std::filesystem::path dataFolder;
    HICON icon = nullptr;
    // False when the WebView2 Runtime is missing.
    bool webView = true;
  };

  // Main thread. `app`, `dispatcher`, `pool` and `opener` outlive the host.
  WinWindowHost(const Options& options, AppWindow& app, const Dispatcher& dispatcher, TaskRunner& pool,
                LinkOpener& opener);
  ~WinWindowHost() override;
  WinWindowHost(const WinWindowHost&) = delete;
  WinWindowHost& operator=(const WinWindowHost&) = delete;

  // Main thread.
  void setTray(NotificationIcon* icon) { tray_ = icon; }
  bool runtimeMissingShown() const { return missing_.visible(); }
  bool hasWindow(std::string_view label) const { return windows_.count(label) != 0; }

  void emit(std::string_view event, const ordered_json& payload) override;
  void emitTo(std::string_view label, std::string_view event, const ordered_json& payload) override;
  void showMainWindow() override;
  void hide(std::string_view label) override;
  void destroy(std::string_view label) override;
  void setTrayTooltip(std::string text) override;
  Capability trayCapability() override;
  bool exists(std::string_view label) override;
  Status create(const WindowSpec& spec) override;
  Status show(std::string_view label, bool focus) override;
  std::optional<MonitorGeometry> primaryMonitor() override;

 private:
  struct Window;

  Status createOnMain(const WindowSpec& spec);
  void attachWebView(Window& w);
  void destroyOnMain(const std::string& label);
  void showMain();
  Window* find(std::string_view label);
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(Window& w, UINT message, WPARAM wParam, LPARAM lParam);

  Options options_;
  AppWindow& app_;
  LinkOpener& opener_;
  WebBridge bridge_;
  RuntimeMissingWindow missing_;
  NotificationIcon* tray_ = nullptr;
  std::unique_ptr<WebViewEnvironment> environment_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace vorn::shell
