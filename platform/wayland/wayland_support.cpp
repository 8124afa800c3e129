#include "platform/wayland/wayland_support.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace vorn::wl {

namespace {

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface, version});
}

void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  auto* globals = static_cast<std::vector<Global>*>(data);
  std::erase_if(*globals, [name](const Global& g) { return g.name == name; });
}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

}  // namespace

Connection::~Connection() {
  if (registry) wl_registry_destroy(registry);
}

const Global* Connection::find(const char* interface) const {
  for (const auto& g : globals) {
    if (g.interface == interface) return &g;
  }
  return nullptr;
}

void* Connection::bind(const wl_interface* interface, std::uint32_t maxVersion) const {
  const Global* g = find(interface->name);
  if (!g) return nullptr;
  return wl_registry_bind(registry, g->name, interface, std::min(g->version, maxVersion));
}

std::vector<std::pair<std::uint32_t, void*>> Connection::bindAll(const wl_interface* interface,
                                                                 std::uint32_t maxVersion) const {
  std::vector<std::pair<std::uint32_t, void*>> bound;
  for (const auto& g : globals) {
    if (g.interface != interface->name) continue;
    bound.emplace_back(g.name, wl_registry_bind(registry, g.name, interface, std::min(g.version, maxVersion)));
  }
  return bound;
}

Status Connection::roundtrip() const {
  if (wl_display_roundtrip(display.get()) < 0) {
    return fail(AppError::other(fmt::format("the Wayland connection failed: {}", std::strerror(errno))));
  }
  return ok();
}

Status Connection::dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  wl_display* d = display.get();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return fail(AppError::other("the Wayland connection failed"));
    }
    if (done()) {
      wl_display_cancel_read(d);
      break;
    }
    wl_display_flush(d);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(d);
      return fail(AppError::other("the Wayland compositor did not answer in time"));
    }
    pollfd fd{wl_display_get_fd(d), POLLIN, 0};
    const int n = poll(&fd, 1, static_cast<int>(left.count()));
    if (n > 0) {
      if (wl_display_read_events(d) < 0) return fail(AppError::other("the Wayland connection failed"));
    } else {
      wl_display_cancel_read(d);
      if (n < 0 && errno != EINTR) return fail(AppError::other("the Wayland connection failed"));
    }
    if (wl_display_dispatch_pending(d) < 0) return fail(AppError::other("the Wayland connection failed"));
  }
  return ok();
}

EventThread::EventThread(wl_display* display) : display_(display), stopFd_(eventfd(0, EFD_CLOEXEC)) {
  if (stopFd_ < 0) {
    lost_ = true;
    return;
  }
  thread_ = std::thread([this] { run(); });
}

EventThread::~EventThread() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
}

void EventThread::run() {
  pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    while (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) {
        lost_ = true;
        return;
      }
    }
    wl_display_flush(display_);
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      lost_ = true;
      return;
    }
    if (fds[1].revents) {
      wl_display_cancel_read(display_);
      return;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
        lost_ = true;
        return;
      }
    } else {
      wl_display_cancel_read(display_);
    }
  }
}

Result<std::unique_ptr<Connection>> connect(const std::string& name) {
  auto owned = std::make_unique<Connection>();
  Connection& c = *owned;
  c.display.reset(wl_display_connect(name.empty() ? nullptr : name.c_str()));
  if (!c.display) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    return fail(AppError::other(
        fmt::format("cannot connect to the Wayland display \"{}\"", name.empty() ? (env ? env : "wayland-0") : name)));
  }
  c.registry = wl_display_get_registry(c.display.get());
  wl_registry_add_listener(c.registry, &kRegistryListener, &c.globals);
  RETURN_IF_ERROR(c.roundtrip());
  return owned;
}

}  // namespace vorn::wl
