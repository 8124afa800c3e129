/*
 * Records the start-at-login choice as a per-user Run value holding the program's quoted path.
 * follow() writes or deletes that value, and choiceWhenUnset() reports whether it exists.
 */
#include "shell/windows/run_key_start_at_login.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::shell {
namespace {

AppError registryError(std::string_view what, LSTATUS status) {
  return AppError::other(
      fmt::format("the login entry cannot be {}: {}", what, win::errorText(static_cast<DWORD>(status))));
}

}  // namespace

std::wstring RunKeyStartAtLogin::valueFor(const std::filesystem::path& executable) {
  // The quotes keep a path that contains spaces read as one program.
  return L"\"" + executable.wstring() + L"\"";
}

bool RunKeyStartAtLogin::choiceWhenUnset() {
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

Status RunKeyStartAtLogin::follow(bool enabled) {
  if (!enabled) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    // A value that is already gone counts as removed.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return fail(registryError("removed", status));
    return ok();
  }
  if (executable_.empty())
    return fail(AppError::other("the program's own path is unknown, so no login entry can be kept"));
  const std::wstring value = valueFor(executable_);
  // The size is in bytes and includes the terminator, so a 20-character value gives (20 + 1) * 2 =
  // 42.
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, value.c_str(),
                                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return fail(registryError("written", status));
  return ok();
}

}  // namespace vorn::shell
