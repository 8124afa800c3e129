/*
 * Hands over to the new program after a Windows update. In startUpdated, the running process
 * creates a named manual-reset event. It puts the event's name and its own process id in its
 * environment only around the CreateProcessW call. It then waits, up to the limit, for the event
 * or for the child to exit. In reportUpdatedStart, the new process takes both variables out of its
 * environment, opens the old process, sets the event, waits for that process to end, and deletes
 * the kept previous program.
 */
#include "core/update/restart_windows.h"

#include <windows.h>

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::update {
namespace {

// The value of an environment variable, removed so that no child of this process sees it.
std::wstring takeVariable(const char* name) {
  const std::wstring wide = win::toWide(name);
  // GetEnvironmentVariableW returns the length without the terminator when the value fits, or else
  // the size needed including it. A 300-character value therefore first returns 301, and after the
  // resize returns 300. A missing variable returns 0 and gives an empty string.
  std::wstring value(256, L'\0');
  DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (n >= value.size()) {
    value.resize(n);
    n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
  }
  // The variable is removed even when it could not be read, so no later child of this process
  // inherits it.
  SetEnvironmentVariableW(wide.c_str(), nullptr);
  if (n == 0 || n >= value.size()) return {};
  value.resize(n);
  return value;
}

// Closes the handle it owns at scope end. Both the null returned by CreateEventW or OpenProcess on
// failure and INVALID_HANDLE_VALUE are skipped.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

Status startUpdated(const InstalledUpdate& installed, std::chrono::milliseconds limit) {
  const std::wstring eventName = win::toWide(fmt::format("Local\\vorn-update-started-{}", GetCurrentProcessId()));
  // Manual reset and initially unset: once the child sets the event, it stays signalled, so the
  // wait below sees it whenever the event was set.
  Handle started{CreateEventW(nullptr, TRUE, FALSE, eventName.c_str())};
  if (started.h == nullptr) {
    return fail(AppError::other(fmt::format("Cannot start the new program: {}", win::errorText(GetLastError()))));
  }
  // Set only for the child: the variables are inherited at CreateProcess and removed after.
  SetEnvironmentVariableW(win::toWide(kStartedEventVariable).c_str(), eventName.c_str());
  SetEnvironmentVariableW(win::toWide(kPreviousProcessVariable).c_str(),
                          std::to_wstring(GetCurrentProcessId()).c_str());
  std::wstring commandLine = L"\"" + installed.executable.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(installed.executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, installed.executable.parent_path().c_str(), &startup, &process);
  // The error is saved before the SetEnvironmentVariableW calls below can overwrite the last
  // error.
  const DWORD createError = GetLastError();
  SetEnvironmentVariableW(win::toWide(kStartedEventVariable).c_str(), nullptr);
  SetEnvironmentVariableW(win::toWide(kPreviousProcessVariable).c_str(), nullptr);
  if (!created) {
    return fail(AppError::other(fmt::format("Cannot start the new program: {}", win::errorText(createError))));
  }
  Handle child{process.hProcess};
  Handle thread{process.hThread};

  const HANDLE waitOn[] = {started.h, child.h};
  // When several objects are signalled, WaitForMultipleObjects reports the lowest index. A child
  // that set the event and then exited therefore still counts as started. A timeout or failed wait
  // falls through to the stop below.
  const DWORD woke = WaitForMultipleObjects(2, waitOn, FALSE, static_cast<DWORD>(limit.count()));
  if (woke == WAIT_OBJECT_0) return ok();
  if (woke == WAIT_OBJECT_0 + 1) {
    DWORD code = 0;
    GetExitCodeProcess(child.h, &code);
    return fail(AppError::other(fmt::format("The new program ended before it started (exit code {})", code)));
  }
  // The silent child is stopped, and this waits up to 5 s for it to end before its handles are
  // closed.
  TerminateProcess(child.h, 1);
  WaitForSingleObject(child.h, 5000);
  return fail(AppError::other(fmt::format("The new program did not start within {} s", limit.count() / 1000)));
}

void reportUpdatedStart(const std::filesystem::path& executable, std::chrono::milliseconds limit) {
  const std::wstring eventName = takeVariable(kStartedEventVariable);
  const std::wstring previousPid = takeVariable(kPreviousProcessVariable);
  if (eventName.empty()) return;
  DWORD pid = 0;
  const std::string pidText = win::toUtf8(previousPid);
  // A missing or malformed id leaves pid at 0, so no previous process is opened or waited on.
  std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  // Opened before the report: once it is given, the previous process may end at any moment.
  Handle previous{pid != 0 ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr};
  if (Handle started{OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())}; started.h != nullptr) {
    SetEvent(started.h);
  }
  // The wait lasts at most `limit`, and the removal below runs after a timeout as well; its result
  // is not checked.
  if (previous.h != nullptr) WaitForSingleObject(previous.h, static_cast<DWORD>(limit.count()));
  // The previous program has ended; its file is no longer needed.
  DeleteFileW(previousExecutablePath(executable).c_str());
}

}  // namespace vorn::update
