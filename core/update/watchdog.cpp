/*
 * Guards a restart into an installed update with a watchdog process that puts the previous program
 * back when the new one does not report a healthy start. startWatchdog makes a socket pair and
 * spawns the kept previous program with kWatchdogArgument, the target path, this process's id and
 * the limit, with its end of the pair on descriptor 3. In that process runWatchdog opens a pidfd,
 * forks a detached watcher and exits, so the spawner can reap it at once. The watcher reads one
 * byte: a healthy byte from StartupHealth::confirm, or a stand-down byte from standDown. End of
 * stream, any other byte or silence past the limit triggers rollBack.
 */
#include "core/update/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

extern char** environ;

namespace vorn::update {

namespace {

// One-byte messages on the channel; only these two values end the watch without a rollback.
constexpr char kHealthy = 'H';
constexpr char kStandDown = 'C';
constexpr int kChannelFd = 3;
// After a kill, how long the watchdog waits for the process to be gone before restoring anyway.
constexpr int kExitWaitMs = 10000;

// MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE; callers
// ignore the result.
bool sendByte(int fd, char byte) { return ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1; }

// Polls one descriptor; true when it became readable within `ms` (-1: no limit).
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, ms);
    if (n >= 0) return n > 0;
    // A poll error other than EINTR counts as not readable, which the watcher treats like a silent
    // process and rolls back.
    if (errno != EINTR) return false;
  }
}

// These wrappers destroy the spawn objects on every return path of startWatchdog.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes); }
  posix_spawnattr_t attributes;
};

// After the kill, the pidfd becomes readable once the process has exited; the wait is capped at
// kExitWaitMs. The previous program is then restored and exec'd with only its own path as
// argument, so it starts as the app rather than as another watchdog.
[[noreturn]] void rollBack(int pidfd, const std::filesystem::path& executable) {
  // The new process may still hold the folder's program open or the app's single-instance lock;
  // it is gone before the previous program starts.
  ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  (void)readable(pidfd, kExitWaitMs);
  // The digest is left at its default because restorePrevious reads only the two paths.
  if (!restorePrevious({executable, previousExecutablePath(executable)})) _exit(1);
  std::string path = executable.string();
  char* argv[] = {path.data(), nullptr};
  ::execve(path.c_str(), argv, environ);
  _exit(1);
}

}  // namespace

Result<int> startWatchdog(const InstalledUpdate& installed, std::chrono::milliseconds limit) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return fail(AppError::other(fmt::format("Cannot start the update watchdog: {}", std::strerror(errno))));
  }
  // Above the standard descriptors and the channel's place in the watchdog.
  const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  ::close(pair[1]);
  const int ours = pair[0];
  if (theirs < 0) {
    ::close(ours);
    return fail(AppError::other(fmt::format("Cannot start the update watchdog: {}", std::strerror(errno))));
  }

  // The spawned process gets /dev/null for stdin, stdout and stderr. dup2 onto descriptor 3 clears
  // close-on-exec on the copy, so the channel survives the exec while `theirs` itself is closed by
  // it.
  SpawnActions fa;
  ::posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&fa.actions, 1, 2);
  ::posix_spawn_file_actions_adddup2(&fa.actions, theirs, kChannelFd);
  SpawnAttributes sa;
  // An empty signal mask and default handling for every signal keep the watchdog from inheriting
  // blocked or ignored signals; SETSID puts it in its own session, away from this process's
  // terminal and process group.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&sa.attributes, &none);
  ::posix_spawnattr_setsigdefault(&sa.attributes, &all);
  ::posix_spawnattr_setflags(&sa.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The spawned program is the kept previous build, and the five arguments are exactly the five
  // that runWatchdog requires.
  std::string program = installed.previous.string(), argument(kWatchdogArgument),
              executable = installed.executable.string(), pid = std::to_string(::getpid()),
              ms = std::to_string(limit.count());
  char* argv[] = {program.data(), argument.data(), executable.data(), pid.data(), ms.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns the error number rather than setting errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&child, program.c_str(), &fa.actions, &sa.attributes, argv, environ);
  ::close(theirs);
  int status = 0;
  // The spawned process only hands the watch to a detached child and exits at once.
  if (rc == 0) {
    // The intermediate process exits 0 after forking the watcher; runWatchdog's own codes 2 (bad
    // arguments) and 1 (pidfd or fork failed) show up here as a watchdog that did not start.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(ours);
    return fail(AppError::other(rc != 0 ? fmt::format("Cannot start the update watchdog: {}", std::strerror(rc))
                                        : std::string("The update watchdog did not start")));
  }
  // The returned end needs a byte or must stay open until the restarted program reports; closing
  // it without a byte reads as end of stream and triggers a rollback.
  return ours;
}

void standDown(int channel) {
  sendByte(channel, kStandDown);
  ::close(channel);
}

bool isWatchdogInvocation(int argc, char** argv) { return argc >= 2 && std::string_view(argv[1]) == kWatchdogArgument; }

int runWatchdog(int argc, char** argv) {
  // Example of a valid call: program, "--update-watchdog", target path, a process id, "30000". An
  // empty or partly numeric value leaves `end` short of the terminator or yields 0, and both are
  // refused with 2.
  if (argc != 5) return 2;
  const std::filesystem::path executable = argv[2];
  char* end = nullptr;
  const long pid = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || pid <= 0) return 2;
  const long limit = std::strtol(argv[4], &end, 10);
  if (*end != '\0' || limit <= 0) return 2;
  // Exit code 2 when descriptor 3 was not handed over; it is then made close-on-exec so the exec
  // in rollBack does not pass it on.
  if (::fcntl(kChannelFd, F_GETFD) < 0) return 2;
  ::fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);

  // Taken while the restarting process waits for this one, so it names that process and no
  // later one with a reused id.
  const int pidfd = ::pidfd_open(static_cast<pid_t>(pid), 0);
  if (pidfd < 0) return 1;
  // The parent exits at once so startWatchdog's waitpid returns; the child watches on, and its
  // parent is gone, so nothing is left to reap. _exit skips exit handlers and stream flushing
  // inherited from the parent.
  const pid_t watcher = ::fork();
  if (watcher < 0) return 1;
  if (watcher > 0) _exit(0);

  // The limit becomes poll's int timeout; 30 seconds in milliseconds fits easily.
  if (!readable(kChannelFd, static_cast<int>(limit))) rollBack(pidfd, executable);
  char byte = 0;
  ssize_t n;
  while ((n = ::recv(kChannelFd, &byte, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n == 1 && byte == kStandDown) _exit(0);
  if (n == 1 && byte == kHealthy) {
    ::unlink(previousExecutablePath(executable).c_str());
    _exit(0);
  }
  // Reached on end of stream (n == 0), a receive error, or a byte that is neither message.
  rollBack(pidfd, executable);
}

// The variable is removed whenever it is present, even when its value is rejected; values below 3
// are refused so a standard stream is never taken, and an fd that is not open fails the fcntl call
// and yields an empty object.
StartupHealth StartupHealth::fromEnvironment() {
  const char* text = std::getenv(kHealthFdVariable);
  if (!text) return {};
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  ::unsetenv(kHealthFdVariable);
  if (*end != '\0' || fd < 3 || fd > 1 << 20 || ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return {};
  return StartupHealth(static_cast<int>(fd));
}

// Closing without a byte makes the watcher see end of stream and roll back.
StartupHealth::~StartupHealth() {
  if (fd_ >= 0) ::close(fd_);
}

void StartupHealth::confirm() {
  // After the first call fd_ is -1, so a second confirm() does nothing.
  if (fd_ < 0) return;
  sendByte(fd_, kHealthy);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vorn::update
