/*
 * Finds the data folder from XDG_DATA_HOME, then HOME, then the password database, and creates it
 * private. It then takes the lock that keeps a second program away, an exclusive non-blocking
 * flock on vorn.lock, held by the open descriptor until the DataFolderLock is destroyed.
 */
#include "shell/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/private_files.h"

namespace vorn::shell {

Result<std::filesystem::path> resolveDataFolder() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppId;
  }
  const char* home = std::getenv("HOME");
  // An unset or relative HOME falls back to the account's home directory from the password
  // database.
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return fail(AppError::other("the home folder cannot be found"));
  return std::filesystem::path(home) / ".local" / "share" / kAppId;
}

Status createDataFolder(const std::filesystem::path& folder) {
  if (Status created = createPrivateFolder(folder); !created)
    return fail(AppError::other(fmt::format("cannot create {}", created.error().message())));
  return ok();
}

Result<std::unique_ptr<DataFolderLock>> DataFolderLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "vorn.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(AppError::other(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    std::string holder;
    char buffer[32] = {};
    // At most 31 bytes are read, so the buffer stays null-terminated. from_chars stops at the
    // holder's newline, so "4321\n" gives 4321, and an empty or unreadable file leaves holder
    // empty.
    const ssize_t n = pread(fd, buffer, sizeof(buffer) - 1, 0);
    long pid = 0;
    if (n > 0 && std::from_chars(buffer, buffer + n, pid).ec == std::errc() && pid > 0) {
      holder = fmt::format(" by process {}", pid);
    }
    close(fd);
    // EWOULDBLOCK means another open descriptor holds the lock; any other errno is a failure to
    // lock at all.
    if (err != EWOULDBLOCK) {
      return fail(AppError::other(fmt::format("cannot lock {}: {}", path.string(), std::strerror(err))));
    }
    return fail(AppError::other(fmt::format("Vorn is already running with the data folder {}: its lock {} is held{}",
                                            folder.string(), path.string(), holder)));
  }
  // Only for the message a second program prints; the lock itself is the flock.
  const std::string pid = fmt::format("{}\n", getpid());
  // Truncating first keeps a longer old process id from leaving trailing digits; a failed write is
  // ignored.
  if (ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
  }
  return std::unique_ptr<DataFolderLock>(new DataFolderLock(fd));
}

DataFolderLock::~DataFolderLock() { close(fd_); }

}  // namespace vorn::shell
