#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>

namespace vorn::shell {
namespace {

AppError sysError(std::string_view what) { return AppError::other(fmt::format("{}: {}", what, std::strerror(errno))); }

// $XDG_RUNTIME_DIR is private to the user by definition. Without it, a folder under /tmp that
// this user created, owns and alone can enter; anything else there is refused.
Result<std::filesystem::path> runtimeFolder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/') {
    return std::filesystem::path(dir);
  }
  std::filesystem::path dir = fmt::format("/tmp/app.vorn.desktop-{}", getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sysError("cannot create " + dir.string()));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail(sysError("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return fail(AppError::other(dir.string() + " is not a private folder of this user"));
  }
  return dir;
}

Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path)) return fail(AppError::other("socket path too long"));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

void tellPrimary(const std::filesystem::path& path) {
  auto addr = socketAddress(path);
  if (!addr) return;
  // The primary binds its socket right after taking the lock; give a starting one a moment.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      static constexpr char kShow[] = "show\n";
      [[maybe_unused]] ssize_t n = write(fd, kShow, sizeof(kShow) - 1);
      close(fd);
      return;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& appId, Role& role) {
  ASSIGN_OR_RETURN(std::filesystem::path dir, runtimeFolder());
  const std::filesystem::path lockPath = dir / (appId + ".lock");
  const std::filesystem::path socketPath = dir / (appId + ".sock");

  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return fail(sysError("cannot open " + lockPath.string()));
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(lockFd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return fail(sysError("cannot lock " + lockPath.string()));
    }
    role = Role::Secondary;
    tellPrimary(socketPath);
    return std::unique_ptr<SingleInstance>();
  }

  // Holding the lock, any socket file left is from an instance that died.
  unlink(socketPath.c_str());
  ASSIGN_OR_RETURN(sockaddr_un addr, socketAddress(socketPath));
  int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    close(lockFd);
    return fail(sysError("cannot create the instance socket"));
  }
  const mode_t old = umask(077);
  const int bound = bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (bound != 0 || ::listen(listenFd, 8) != 0) {
    auto error = sysError("cannot listen on " + socketPath.string());
    close(listenFd);
    close(lockFd);
    return fail(error);
  }
  role = Role::Primary;
  return std::unique_ptr<SingleInstance>(new SingleInstance(lockFd, listenFd, socketPath));
}

SingleInstance::~SingleInstance() {
  if (source_ != 0) g_source_remove(source_);
  unlink(socketPath_.c_str());
  close(listenFd_);
  close(lockFd_);
}

void SingleInstance::listen(std::function<void()> onShow, std::function<std::string()> onProbe,
                            std::function<std::string(std::string_view)> onCall) {
  onShow_ = std::move(onShow);
  onProbe_ = std::move(onProbe);
  onCall_ = std::move(onCall);
  source_ = g_unix_fd_add(listenFd_, G_IO_IN, &SingleInstance::onReadable, this);
}

gboolean SingleInstance::onReadable(gint fd, GIOCondition, gpointer self) {
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) break;
    static_cast<SingleInstance*>(self)->serve(client);
    close(client);
  }
  return G_SOURCE_CONTINUE;
}

void SingleInstance::serve(int client) {
  // Only this user's processes may talk to the instance.
  ucred peer{};
  socklen_t len = sizeof(peer);
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) return;
  // A client that connects and says nothing must not stall the event loop.
  timeval timeout{0, 200 * 1000};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // One line; only a test build's "call" carries more than a word.
  const std::size_t limit = onCall_ ? 64 * 1024 : 64;
  std::string buffer(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    ssize_t n = read(client, buffer.data() + used, limit - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (std::memchr(buffer.data(), '\n', used) != nullptr) break;
  }
  std::string_view request(buffer.data(), used);
  request = request.substr(0, request.find('\n'));
  std::string answer;
  if (request.starts_with("show")) {
    if (onShow_) onShow_();
  } else if (request.starts_with("probe") && onProbe_) {
    answer = onProbe_() + "\n";
  } else if (request.starts_with("call ") && onCall_) {
    answer = onCall_(request.substr(5)) + "\n";
  }
  std::size_t written = 0;
  while (written < answer.size()) {
    ssize_t n = write(client, answer.data() + written, answer.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace vorn::shell
