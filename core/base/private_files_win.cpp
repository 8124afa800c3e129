// Windows has no mode bits: what keeps the data folder private is the ACL of the user's
// profile (the local application-data folder grants the user, SYSTEM and administrators only),
// which every folder and file created below it inherits. So files are created with the
// inherited security and nothing is narrowed afterwards.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base/private_files.h"
#include "platform/windows/wide.h"

namespace vorn {

namespace {

AppError systemError(const std::filesystem::path& path, DWORD code) {
  return AppError::other(fmt::format("{}: {}", win::toUtf8(path.wstring()), win::errorText(code)));
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using File = std::unique_ptr<void, HandleCloser>;

}  // namespace

Status createPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return fail(AppError::other("cannot create a folder without a name"));
  std::vector<std::filesystem::path> missing;
  for (auto p = folder; !p.empty(); p = p.parent_path()) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(systemError(p, ERROR_DIRECTORY));
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path() || p.parent_path() == p.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail(systemError(*it, GetLastError()));
    }
  }
  return ok();
}

Status writePrivateFile(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size) {
  File file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    return fail(systemError(path, GetLastError()));
  }
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(file.get(), bytes, chunk, &written, nullptr)) return fail(systemError(path, GetLastError()));
    bytes += written;
    size -= written;
  }
  return ok();
}

Status createPrivateFile(const std::filesystem::path& path) {
  File file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return ok();
    return fail(systemError(path, code));
  }
  return ok();
}

Status tightenPrivateFile(const std::filesystem::path&) { return ok(); }

}  // namespace vorn
