#pragma once

// The compositor's outputs as monitors: names and positions from zxdg_output_manager_v1, sizes
// from each output's current mode, the primary one from kde_output_order_v1 (KDE) or a caller's
// rule (sway: the focused output), else the first.

#include <wayland-client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/wayland_support.h"

namespace vorn::wl {

class Outputs {
 public:
  // Binds what the connection offers; `primaryOutput` may be empty.
  Outputs(const Connection& connection, std::function<std::optional<std::string>()> primaryOutput);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // Follows outputs plugged in or removed since the last call (one or two round trips).
  Status sync();
  // In the compositor's announcement order, exactly one marked primary (none when empty).
  std::vector<MonitorRect> monitors() const;
  // The output shown as `monitor` (by name, else by position); null when it is gone.
  wl_output* find(const MonitorRect& monitor) const;

  struct Output;

 private:
  MonitorRect rectOf(const Output& o) const;

  const Connection& connection_;
  std::function<std::optional<std::string>()> primaryOutput_;
  struct Order;
  std::unique_ptr<Order> order_;
  void* xdgManager_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace vorn::wl
