#include "platform/windows/win_foreground.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/windows/wide.h"

namespace vorn::win {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

std::optional<std::wstring> imagePath(DWORD pid) {
  std::unique_ptr<void, HandleCloser> process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return path;
}

std::wstring versionText(const std::vector<std::uint8_t>& block, WORD language, WORD codePage, const wchar_t* key) {
  wchar_t query[80];
  swprintf(query, 80, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, key);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query, &value, &length) || value == nullptr) return {};
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  while (!text.empty() && text.front() == L'\0') text.erase(text.begin());
  return text;
}

// Packaged applications draw inside the frame host's window; the application itself owns the
// window with the focus in that thread.
HWND ownerWindow(HWND window, DWORD& pid) {
  const DWORD thread = GetWindowThreadProcessId(window, &pid);
  const auto path = imagePath(pid);
  if (!path || _wcsicmp(std::filesystem::path(*path).filename().c_str(), L"ApplicationFrameHost.exe") != 0) {
    return window;
  }
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  if (!GetGUIThreadInfo(thread, &gui)) return nullptr;
  HWND inner = gui.hwndFocus != nullptr ? gui.hwndFocus : gui.hwndActive;
  if (inner == nullptr) return nullptr;
  GetWindowThreadProcessId(inner, &pid);
  return inner;
}

}  // namespace

std::string displayNameOf(const std::wstring& executablePath) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(executablePath.c_str(), &ignored);
  if (size > 0) {
    std::vector<std::uint8_t> block(size);
    struct Translation {
      WORD language;
      WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoW(executablePath.c_str(), 0, size, block.data()) &&
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) &&
        translations != nullptr && length >= sizeof(Translation)) {
      for (const wchar_t* key : {L"FileDescription", L"ProductName"}) {
        const std::wstring text = versionText(block, translations[0].language, translations[0].codePage, key);
        if (!text.empty()) return toUtf8(text);
      }
    }
  }
  return toUtf8(std::filesystem::path(executablePath).stem().wstring());
}

std::optional<ForegroundOwner> WinForegroundApp::foregroundOwner() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) return std::nullopt;
  DWORD pid = 0;
  if (ownerWindow(window, pid) == nullptr || pid == 0) return std::nullopt;
  const auto path = imagePath(pid);
  if (!path) return std::nullopt;
  return ForegroundOwner{toUtf8(*path), displayNameOf(*path)};
}

Capability WinForegroundApp::capability() { return {"win32-foreground-window", CapabilityState::Ok, ""}; }

}  // namespace vorn::win
