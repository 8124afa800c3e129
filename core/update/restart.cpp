#include "core/update/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

extern char** environ;

namespace vorn {

namespace {

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Close-on-exec rather than closing: if the exec fails, this process keeps every descriptor.
void markDescriptorsCloseOnExec() {
  if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd < 3 || fd == own) continue;
    setCloseOnExec(static_cast<int>(fd));
  }
  ::closedir(dir);
}

}  // namespace

AppError restartInto(const std::filesystem::path& executable) {
  std::string path = executable.string();
  markDescriptorsCloseOnExec();

  // The calling thread's mask would be inherited; the new process starts as a fresh launch.
  sigset_t none, previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);

  char* argv[] = {path.data(), nullptr};
  ::execve(path.c_str(), argv, environ);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return AppError::other(fmt::format("Cannot restart into {}: {}", path, std::strerror(error)));
}

}  // namespace vorn
