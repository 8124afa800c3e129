#include "core/update/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/update/watchdog.h"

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

// Execs `executable` with this environment plus `extra` ("NAME=value", replacing an entry of
// the same name), passing on `keepFd` as well when it is not -1.
AppError execWith(const std::filesystem::path& executable, const std::string& extra, int keepFd) {
  std::string path = executable.string();
  markDescriptorsCloseOnExec();
  if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);

  // Built by hand, not with setenv: other threads may be reading the environment.
  std::vector<char*> env;
  const std::string name = extra.substr(0, extra.find('=') + 1);
  for (char** e = environ; *e; ++e) {
    if (name.empty() || std::strncmp(*e, name.c_str(), name.size()) != 0) env.push_back(*e);
  }
  std::string extraCopy = extra;
  if (!extra.empty()) env.push_back(extraCopy.data());
  env.push_back(nullptr);

  // The calling thread's mask would be inherited; the new process starts as a fresh launch.
  sigset_t none, previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);

  char* argv[] = {path.data(), nullptr};
  ::execve(path.c_str(), argv, env.data());
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (keepFd >= 0) setCloseOnExec(keepFd);
  return AppError::other(fmt::format("Cannot restart into {}: {}", path, std::strerror(error)));
}

}  // namespace

AppError restartInto(const std::filesystem::path& executable) { return execWith(executable, {}, -1); }

AppError restartIntoUpdate(const InstalledUpdate& installed) {
  // The last moment before the file runs: whatever replaced it since the install is refused.
  if (Status same = verifyInstalled(installed); !same) return same.error();
  auto watchdog = update::startWatchdog(installed);
  if (!watchdog) return watchdog.error();
  const int report = *watchdog;
  AppError failed = execWith(installed.executable, fmt::format("{}={}", update::kHealthFdVariable, report), report);
  update::standDown(report);
  return failed;
}

}  // namespace vorn
