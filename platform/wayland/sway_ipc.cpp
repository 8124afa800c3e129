#include "platform/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vorn {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;

const nlohmann::json* findFocused(const nlohmann::json& node, int depth) {
  if (!node.is_object() || depth > 64) return nullptr;
  if (node.value("focused", false)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto children = node.find(key);
    if (children == node.end() || !children->is_array()) continue;
    for (const auto& child : *children) {
      if (const auto* found = findFocused(child, depth + 1)) return found;
    }
  }
  return nullptr;
}

std::string textOr(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<SwayWindow> swayFocusedWindow(const nlohmann::json& tree) {
  const auto* node = findFocused(tree, 0);
  if (!node) return std::nullopt;
  const std::string type = textOr(*node, "type");
  if (type != "con" && type != "floating_con") return std::nullopt;
  SwayWindow w;
  auto pid = node->find("pid");
  if (pid != node->end() && pid->is_number_integer()) w.pid = pid->get<std::int64_t>();
  w.windowClass = textOr(*node, "app_id");
  if (w.windowClass.empty()) {
    auto props = node->find("window_properties");
    if (props != node->end() && props->is_object()) w.windowClass = textOr(*props, "class");
  }
  w.title = textOr(*node, "name");
  return w;
}

std::optional<std::string> swayFocusedOutput(const nlohmann::json& outputs) {
  if (!outputs.is_array()) return std::nullopt;
  for (const auto& o : outputs) {
    if (o.is_object() && o.value("focused", false) && o.value("active", true)) {
      std::string name = textOr(o, "name");
      if (!name.empty()) return name;
    }
  }
  return std::nullopt;
}

std::function<std::optional<std::string>()> swayFocusedOutputOf(std::string socket) {
  return [socket = std::move(socket)]() -> std::optional<std::string> {
    auto ipc = SwayIpc::connect(socket);
    if (!ipc) return std::nullopt;
    auto outputs = (*ipc)->request(SwayIpc::Type::GetOutputs);
    return outputs ? swayFocusedOutput(*outputs) : std::nullopt;
  };
}

Result<std::unique_ptr<SwayIpc>> SwayIpc::connect(std::string path) {
  if (path.empty()) {
    const char* env = std::getenv("SWAYSOCK");
    if (!env || !*env) return fail(AppError::other("SWAYSOCK is not set"));
    path = env;
  }
  std::unique_ptr<SwayIpc> ipc(new SwayIpc(std::move(path)));
  RETURN_IF_ERROR(ipc->open());
  return ipc;
}

SwayIpc::~SwayIpc() {
  if (fd_ >= 0) ::close(fd_);
}

Status SwayIpc::open() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return fail(AppError::other("the sway socket path is too long"));
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(AppError::other(fmt::format("socket: {}", std::strerror(errno))));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(AppError::other(fmt::format("cannot connect to sway at {}: {}", path_, std::strerror(err))));
  }
  fd_ = fd;
  return ok();
}

Result<nlohmann::json> SwayIpc::request(Type type, const std::string& payload) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) RETURN_IF_ERROR(open());
  char header[kHeader];
  std::memcpy(header, kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto code = static_cast<std::uint32_t>(type);
  std::memcpy(header + sizeof kMagic, &length, 4);
  std::memcpy(header + sizeof kMagic + 4, &code, 4);
  std::uint32_t replyLength = 0, replyType = 0;
  bool sent = writeAll(fd_, header, kHeader) && writeAll(fd_, payload.data(), payload.size());
  if (sent && readAll(fd_, header, kHeader) && std::memcmp(header, kMagic, sizeof kMagic) == 0) {
    std::memcpy(&replyLength, header + sizeof kMagic, 4);
    std::memcpy(&replyType, header + sizeof kMagic + 4, 4);
    std::string body(replyLength, '\0');
    if (replyType == code && readAll(fd_, body.data(), body.size())) {
      auto parsed = nlohmann::json::parse(body, nullptr, false);
      if (parsed.is_discarded()) return fail(AppError::other("sway answered with malformed JSON"));
      return parsed;
    }
  }
  ::close(fd_);
  fd_ = -1;
  return fail(AppError::other("the connection to sway was lost"));
}

Status SwayIpc::nextEvent() {
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = fd_;
  }
  char header[kHeader];
  std::uint32_t length = 0;
  if (fd < 0 || !readAll(fd, header, kHeader) || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return fail(AppError::other("the connection to sway was lost"));
  }
  std::memcpy(&length, header + sizeof kMagic, 4);
  std::string body(length, '\0');
  if (!readAll(fd, body.data(), body.size())) return fail(AppError::other("the connection to sway was lost"));
  return ok();
}

void SwayIpc::interrupt() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Result<std::unique_ptr<SwayForegroundApp>> SwayForegroundApp::open(std::string socketPath) {
  ASSIGN_OR_RETURN(auto ipc, SwayIpc::connect(socketPath));
  std::unique_ptr<SwayForegroundApp> app(new SwayForegroundApp(std::move(ipc)));
  // Without the subscription every query reads the tree, which is still right, only slower.
  if (auto events = SwayIpc::connect(socketPath); events) {
    auto subscribed = (*events)->request(SwayIpc::Type::Subscribe, R"(["window","workspace"])");
    if (subscribed && subscribed->value("success", false)) app->follow(std::move(*events));
  }
  return app;
}

void SwayForegroundApp::follow(std::unique_ptr<SwayIpc> events) {
  events_ = std::move(events);
  watcher_ = std::thread([this] {
    while (events_->nextEvent()) stale_ = true;
    // Down for good: from now on, every query reads the tree.
    watcherDown_ = true;
    stale_ = true;
  });
}

SwayForegroundApp::~SwayForegroundApp() {
  if (watcher_.joinable()) {
    events_->interrupt();
    watcher_.join();
  }
}

std::optional<SwayWindow> SwayForegroundApp::focusedWindow() {
  // Cleared before the tree is read, so an event during the read leaves it set.
  if (!stale_.exchange(false) && !watcherDown_ && events_) {
    std::lock_guard lock(mutex_);
    return cached_;
  }
  auto tree = ipc_->request(SwayIpc::Type::GetTree);
  std::lock_guard lock(mutex_);
  lost_ = !tree;
  if (!tree) {
    stale_ = true;
    return std::nullopt;
  }
  cached_ = swayFocusedWindow(*tree);
  return cached_;
}

std::optional<ForegroundOwner> SwayForegroundApp::foregroundOwner() {
  auto window = focusedWindow();
  if (!window) return std::nullopt;
  auto exe = processExecutable(static_cast<pid_t>(window->pid));
  if (!exe) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::string name = names_.displayName(*exe, window->windowClass);
  return ForegroundOwner{std::move(*exe), std::move(name)};
}

Capability SwayForegroundApp::capability() {
  std::lock_guard lock(mutex_);
  if (lost_) return {"sway-ipc", CapabilityState::Unsupported, "The connection to sway was lost."};
  return {"sway-ipc", CapabilityState::Ok, ""};
}

}  // namespace vorn
