#include "platform/windows/shell_link_opener.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdint>

#include <fmt/format.h>

#include "platform/windows/wide.h"

namespace vorn::win {

Status ShellLinkOpener::open(std::string_view url) {
  const std::wstring target = toWide(url);
  const auto rc =
      reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors; the rest is an instance handle kept only for compatibility.
  if (rc <= 32)
    return fail(AppError::other(fmt::format("Cannot open the link: {}", errorText(static_cast<unsigned long>(rc)))));
  return ok();
}

}  // namespace vorn::win
