#include "platform/windows/data_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::win {

Result<std::filesystem::path> dataFolder() {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> folder(raw, &CoTaskMemFree);
  if (FAILED(hr) || !folder) {
    return fail(AppError::other(
        fmt::format("Cannot find the local application-data folder: {}", errorText(static_cast<unsigned long>(hr)))));
  }
  return std::filesystem::path(folder.get()) / L"app.vorn.desktop";
}

}  // namespace vorn::win
