/*
 * Installs an update package on Windows. create looks for a free name and opens the file
 * exclusively, write streams the bytes, and finish flushes the file and closes its handle. install
 * deletes any old previous, moves the running executable aside to previous, then moves the package
 * into its name. If that last move fails, it moves previous back. The destructor closes a
 * still-open handle and deletes the package unless it was installed. folderWritable tests the
 * folder by creating a file that deletes itself on close.
 */
#include <windows.h>

#include <atomic>

#include <fmt/format.h>

#include "core/update/package_file.h"
#include "platform/windows/wide.h"

namespace vorn::update {
namespace {

AppError systemError(std::string_view what, const std::filesystem::path& path, DWORD error) {
  return AppError::other(fmt::format("{} {}: {}", what, path.string(), win::errorText(error)));
}

// REPLACE_EXISTING lets a move overwrite its destination. WRITE_THROUGH makes MoveFileExW return
// only once the move is on disk, so no separate folder flush is done here.
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

class WindowsPackageFile final : public PackageFile {
 public:
  WindowsPackageFile(HANDLE file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
  ~WindowsPackageFile() override {
    // The handle is closed before the delete because the file was opened with share mode 0, and a
    // delete while the handle is open would fail.
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!installed_) DeleteFileW(path_.c_str());
  }

  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // WriteFile takes a DWORD count, so large views go out in pieces of at most 1u << 30 bytes.
      // For example, 3.5 GiB is written as three 1 GiB calls and one 0.5 GiB call, and a short
      // write is resumed after `written`.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(file_, bytes.data(), chunk, &written, nullptr)) {
        return fail(systemError("Cannot write", path_, GetLastError()));
      }
      bytes.remove_prefix(written);
    }
    return ok();
  }

  Status finish() override {
    // Every file may be run on Windows; what makes it a program is its content and name.
    if (!FlushFileBuffers(file_)) return fail(systemError("Cannot flush", path_, GetLastError()));
    const BOOL closed = CloseHandle(file_);
    // The handle is marked invalid even when CloseHandle fails, so the destructor never closes it
    // a second time.
    file_ = INVALID_HANDLE_VALUE;
    if (!closed) return fail(systemError("Cannot close", path_, GetLastError()));
    return ok();
  }

  // Windows will not replace the file of a running program, but lets it be renamed: the
  // running program moves aside to `previous`, then the new file takes its name.
  Status install(const std::filesystem::path& executable, const std::filesystem::path& previous) override {
    // A missing previous is normal. Any other failure stops here, before the executable is
    // touched.
    if (!DeleteFileW(previous.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return fail(systemError("Cannot remove", previous, GetLastError()));
    }
    if (!MoveFileExW(executable.c_str(), previous.c_str(), kMoveFlags)) {
      return fail(systemError("Cannot move aside", executable, GetLastError()));
    }
    // At this point the executable's name is empty. If the package cannot take that name, previous
    // is moved back, and an error that names both failures is returned if even that fails.
    if (!MoveFileExW(path_.c_str(), executable.c_str(), kMoveFlags)) {
      const DWORD error = GetLastError();
      if (!MoveFileExW(previous.c_str(), executable.c_str(), kMoveFlags)) {
        return fail(AppError::other(fmt::format("Cannot replace {}: {}; and cannot put it back from {}: {}",
                                                executable.string(), win::errorText(error), previous.string(),
                                                win::errorText(GetLastError()))));
      }
      return fail(systemError("Cannot replace", executable, error));
    }
    installed_ = true;
    return ok();
  }

 private:
  HANDLE file_;
  std::filesystem::path path_;
  bool installed_ = false;
};

}  // namespace

Result<std::unique_ptr<PackageFile>> PackageFile::create(const std::filesystem::path& dir, std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  // The name combines the process id, the tick count and a counter shared by all threads. A name
  // that already exists leads to another attempt with the next counter value; any other error ends
  // the search at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        dir / win::toWide(fmt::format(".{}.update-{}-{}-{}", stem, GetCurrentProcessId(), GetTickCount64(), ++counter));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return std::unique_ptr<PackageFile>(new WindowsPackageFile(file, path));
    if (GetLastError() != ERROR_FILE_EXISTS) return fail(systemError("Cannot create a file in", dir, GetLastError()));
  }
  return fail(AppError::other(fmt::format("Cannot create a file in {}: every name was taken", dir.string())));
}

Status putBack(const std::filesystem::path& previous, const std::filesystem::path& executable) {
  if (!MoveFileExW(previous.c_str(), executable.c_str(), kMoveFlags)) {
    return fail(systemError("Cannot put back", previous, GetLastError()));
  }
  return ok();
}

bool folderWritable(const std::filesystem::path& dir) {
  // The probe name carries the process id, so two processes checking at once do not clash.
  // FILE_FLAG_DELETE_ON_CLOSE removes the file when the handle closes, so a successful check
  // leaves nothing behind.
  const std::filesystem::path probe = dir / fmt::format(".vorn-write-check-{}", GetCurrentProcessId());
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace vorn::update
