#include <windows.h>

#include <memory>

#include "core/screenshots/file_facts.h"

namespace vorn {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

// FILETIME counts 100 ns steps from 1601-01-01.
Instant fromFileTime(FILETIME t) {
  const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  const auto since = std::chrono::nanoseconds{static_cast<std::int64_t>(ticks - kUnixEpochTicks) * 100};
  return Instant{std::chrono::duration_cast<Instant::duration>(since)};
}

}  // namespace

std::optional<FileFacts> fileFacts(const std::filesystem::path& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  std::unique_ptr<void, HandleCloser> file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, flags, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  FileFacts facts;
  facts.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  facts.identity.emplace(info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  facts.modified = fromFileTime(info.ftLastWriteTime);
  return facts;
}

}  // namespace vorn
