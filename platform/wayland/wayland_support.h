#pragma once

// Shared pieces of the Wayland implementations: an owned connection and the registry's list of
// globals. Each back-end opens a connection of its own, so one back-end's blocking round trip
// never holds up another's events.

#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/result.h"

namespace vorn::wl {

struct DisplayCloser {
  void operator()(wl_display* d) const {
    if (d) wl_display_disconnect(d);
  }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayCloser>;

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

// A connection with its registry and every global announced by the first round trip.
struct Connection {
  DisplayPtr display;
  wl_registry* registry = nullptr;
  std::vector<Global> globals;

  Connection() = default;
  // Fixed in place: the registry's listener points at `globals`.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  const Global* find(const char* interface) const;
  // Binds the first global of this interface at min(its version, maxVersion); null when absent.
  void* bind(const wl_interface* interface, std::uint32_t maxVersion) const;
  // Every global of this interface (outputs, seats), bound at min(version, maxVersion).
  std::vector<std::pair<std::uint32_t, void*>> bindAll(const wl_interface* interface, std::uint32_t maxVersion) const;
  // Sends what is queued and waits for the compositor to have answered it.
  Status roundtrip() const;
  // Dispatches events until `done()` holds; fails when the connection fails or `limit` passes
  // first (a compositor that stopped answering must not hang a capture forever).
  Status dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const;
};

// Dispatches a connection's events on a thread of its own until destroyed, for back-ends that
// follow what the compositor announces (idle state, active window). Handlers run on that thread.
class EventThread {
 public:
  explicit EventThread(wl_display* display);
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;
  // Whether the connection failed (the compositor went away); no event comes after that.
  bool lost() const { return lost_.load(); }

 private:
  void run();
  wl_display* display_;
  int stopFd_ = -1;
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

// Connects to `name` (empty: $WAYLAND_DISPLAY) and lists its globals.
Result<std::unique_ptr<Connection>> connect(const std::string& name = {});

}  // namespace vorn::wl
