#include "shell/windows/instance_lock.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide.h"
#include "shell/windows/app_window.h"

namespace vorn::shell {
namespace {

// "Local\": one namespace per logon session, so each signed-in user has a program of their own.
constexpr const wchar_t* kMutexName = L"Local\\app.vorn.desktop.instance";

// Asks the running program to show its main window. Its hidden window may not exist yet when
// both starts race, so it is looked for until `wait` runs out.
void askToShow(std::chrono::milliseconds wait) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  for (;;) {
    if (HWND running = FindWindowW(kAppWindowClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(running, &pid);
      // This start came from the user, so it may hand the foreground on.
      AllowSetForegroundWindow(pid);
      COPYDATASTRUCT data{};
      data.dwData = kShowRequest;
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer);
      return;
    }
    if (GetTickCount64() >= deadline) return;
    Sleep(50);
  }
}

}  // namespace

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(Role& role, std::chrono::milliseconds wait) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    return fail(AppError::other(fmt::format("the single-instance lock cannot be made: {}", win::errorText(error))));
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    role = Role::Secondary;
    askToShow(wait);
    return std::unique_ptr<InstanceLock>();
  }
  role = Role::Primary;
  return std::unique_ptr<InstanceLock>(new InstanceLock(mutex));
}

InstanceLock::~InstanceLock() {
  if (mutex_ != nullptr) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

}  // namespace vorn::shell
