#include "core/base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.h"

namespace vorn {
namespace {

AppError systemError(const std::filesystem::path& path, int error) {
  return AppError::other(fmt::format("{}: {}", path.string(), std::strerror(error)));
}

// The umask can only take bits away from the mode given at creation, so setting the exact
// mode afterwards never widens access beyond the owner.
Status setMode(int fd, const std::filesystem::path& path, unsigned mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(systemError(path, errno));
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return fail(systemError(path, errno));
  return ok();
}

// By path: the umask may have left the owner without the read bit needed to open it.
Status setFolderMode(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(systemError(folder, errno));
  if (!S_ISDIR(st.st_mode)) return fail(systemError(folder, ENOTDIR));
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
    return fail(systemError(folder, errno));
  return ok();
}

}  // namespace

Status createPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return fail(AppError::other("cannot create a folder without a name"));
  // The missing ancestors, innermost first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(systemError(p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(systemError(p, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Each new folder gets its exact mode before the next is made in it: a umask that takes the
  // owner's own bits would otherwise leave it unwritable.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return fail(systemError(*it, errno));
    RETURN_IF_ERROR(setFolderMode(*it));
  }
  return setFolderMode(folder);
}

Status writePrivateFile(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fail(systemError(path, errno));
  Fd file(fd);
  RETURN_IF_ERROR(setMode(file.get(), path, kPrivateFileMode));
  while (size > 0) {
    const ssize_t n = ::write(file.get(), bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError(path, errno));
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  if (file.close() != 0) return fail(systemError(path, errno));
  return ok();
}

Status createPrivateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (errno == EEXIST) return ok();
    return fail(systemError(path, errno));
  }
  Fd file(fd);
  return setMode(file.get(), path, kPrivateFileMode);
}

Status tightenPrivateFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ok() : fail(systemError(path, errno));
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == kPrivateFileMode) return ok();
  if (::chmod(path.c_str(), kPrivateFileMode) != 0) return fail(systemError(path, errno));
  return ok();
}

}  // namespace vorn
