#pragma once

#include <functional>
#include <future>
#include <string>

#include <windows.h>

// The program's hidden top-level window on the main thread: the target of work posted from
// other threads, of the notification-area icon's messages, of Explorer's TaskbarCreated
// broadcast (which reaches top-level windows only), and of a second start's request to show
// the main window. A second start and the tests find it by its class name.
namespace vorn::shell {

inline constexpr const wchar_t* kAppWindowClass = L"VornAppWindow";

// Messages the hidden window answers.
inline constexpr UINT kRunMessage = WM_APP + 1;
// A probe of the program's state (tests and support): the answer is a set of kProbe* bits.
inline constexpr UINT kProbeMessage = WM_APP + 2;
// The notification-area icon's callback message.
inline constexpr UINT kTrayMessage = WM_APP + 3;
inline constexpr LRESULT kProbeStoreOpen = 1;
inline constexpr LRESULT kProbeTrayIcon = 2;
inline constexpr LRESULT kProbeRuntimeMissingShown = 4;
inline constexpr LRESULT kProbeMainWindow = 8;

// The menu's commands, sent as WM_COMMAND to the hidden window.
inline constexpr UINT kOpenCommand = 1;
inline constexpr UINT kStopCommand = 2;
inline constexpr UINT kQuitCommand = 3;

// WM_COPYDATA's dwData for a second start's request.
inline constexpr ULONG_PTR kShowRequest = 0x566f726e;  // "Vorn"

class AppWindow {
 public:
  struct Handlers {
    std::function<void()> showMain;
    std::function<void(UINT command)> menuCommand;
    std::function<void(LPARAM event, WPARAM anchor)> trayEvent;
    std::function<void()> taskbarCreated;
    std::function<LRESULT()> probe;
  };

  // Main thread. Fails with the system's reason.
  static HWND create(AppWindow& self, std::string* error);
  ~AppWindow();

  void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }
  HWND hwnd() const { return hwnd_; }
  bool onMainThread() const { return GetCurrentThreadId() == threadId_; }

  // Any thread: queued for the main thread, in order.
  void post(std::function<void()> work);
  // Any thread: runs `work` on the main thread and waits for its value.
  template <typename T>
  T waitFor(std::function<T()> work) {
    if (onMainThread()) return work();
    std::promise<T> promise;
    std::future<T> answer = promise.get_future();
    post([&] { promise.set_value(work()); });
    return answer.get();
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
  UINT taskbarCreated_ = 0;
  Handlers handlers_;
};

}  // namespace vorn::shell
