#include "platform/wayland/wayland_outputs.h"

#include <algorithm>

#include "kde-output-order-v1-client.h"
#include "xdg-output-unstable-v1-client.h"

namespace vorn::wl {

struct Outputs::Output {
  std::uint32_t global = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
  std::int32_t x = 0, y = 0;
  std::int32_t logicalX = 0, logicalY = 0;
  bool hasLogical = false;
  std::int32_t width = 0, height = 0;
  std::int32_t scale = 1;

  ~Output() {
    if (xdg) zxdg_output_v1_destroy(xdg);
    if (output) wl_output_destroy(output);
  }
};

// KDE's output order: a list of names, the first the primary; a new list after each "done".
struct Outputs::Order {
  kde_output_order_v1* order = nullptr;
  std::vector<std::string> pending, names;

  ~Order() {
    if (order) kde_output_order_v1_destroy(order);
  }
};

namespace {

using Output = Outputs::Output;

void outputGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* o = static_cast<Output*>(data);
  o->width = width;
  o->height = height;
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void outputText(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener{.geometry = outputGeometry,
                                         .mode = outputMode,
                                         .done = outputDone,
                                         .scale = outputScale,
                                         .name = outputText,
                                         .description = outputText};

void xdgPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->logicalX = x;
  o->logicalY = y;
  o->hasLogical = true;
}
void xdgSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name ? name : ""; }
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener{.logical_position = xdgPosition,
                                                 .logical_size = xdgSize,
                                                 .done = xdgDone,
                                                 .name = xdgName,
                                                 .description = xdgDescription};

template <class Order>
void orderOutput(void* data, kde_output_order_v1*, const char* name) {
  static_cast<Order*>(data)->pending.emplace_back(name ? name : "");
}
template <class Order>
void orderDone(void* data, kde_output_order_v1*) {
  auto* o = static_cast<Order*>(data);
  o->names = std::move(o->pending);
  o->pending.clear();
}

}  // namespace

Outputs::Outputs(const Connection& connection, std::function<std::optional<std::string>()> primaryOutput)
    : connection_(connection), primaryOutput_(std::move(primaryOutput)), order_(std::make_unique<Order>()) {
  xdgManager_ = connection.bind(&zxdg_output_manager_v1_interface, 2);
  order_->order = static_cast<kde_output_order_v1*>(connection.bind(&kde_output_order_v1_interface, 1));
  if (order_->order) {
    static const kde_output_order_v1_listener listener{.output = orderOutput<Order>, .done = orderDone<Order>};
    kde_output_order_v1_add_listener(order_->order, &listener, order_.get());
  }
}

Outputs::~Outputs() {
  outputs_.clear();
  order_.reset();
  if (xdgManager_) zxdg_output_manager_v1_destroy(static_cast<zxdg_output_manager_v1*>(xdgManager_));
}

Status Outputs::sync() {
  RETURN_IF_ERROR(connection_.roundtrip());
  const auto& globals = connection_.globals;
  std::erase_if(outputs_, [&](const std::unique_ptr<Output>& o) {
    return std::none_of(globals.begin(), globals.end(), [&](const Global& g) { return g.name == o->global; });
  });
  bool added = false;
  for (const auto& g : globals) {
    if (g.interface != wl_output_interface.name) continue;
    if (std::any_of(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->global == g.name; })) continue;
    auto o = std::make_unique<Output>();
    o->global = g.name;
    o->output = static_cast<wl_output*>(
        wl_registry_bind(connection_.registry, g.name, &wl_output_interface, std::min(g.version, 2u)));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    if (xdgManager_) {
      o->xdg = zxdg_output_manager_v1_get_xdg_output(static_cast<zxdg_output_manager_v1*>(xdgManager_), o->output);
      zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
    }
    outputs_.push_back(std::move(o));
    added = true;
  }
  if (added) RETURN_IF_ERROR(connection_.roundtrip());
  return ok();
}

MonitorRect Outputs::rectOf(const Output& o) const {
  MonitorRect r;
  r.x = o.hasLogical ? o.logicalX * o.scale : o.x;
  r.y = o.hasLogical ? o.logicalY * o.scale : o.y;
  r.width = static_cast<std::uint32_t>(std::max(o.width, 0));
  r.height = static_cast<std::uint32_t>(std::max(o.height, 0));
  r.name = o.name;
  return r;
}

std::vector<MonitorRect> Outputs::monitors() const {
  std::vector<MonitorRect> rects;
  for (const auto& o : outputs_) rects.push_back(rectOf(*o));
  if (rects.empty()) return rects;
  std::optional<std::string> primary = primaryOutput_ ? primaryOutput_() : std::nullopt;
  if (!primary && !order_->names.empty()) primary = order_->names.front();
  auto it =
      std::find_if(rects.begin(), rects.end(), [&](const MonitorRect& r) { return primary && r.name == *primary; });
  (it == rects.end() ? rects.front() : *it).primary = true;
  return rects;
}

wl_output* Outputs::find(const MonitorRect& monitor) const {
  for (const auto& o : outputs_) {
    const MonitorRect r = rectOf(*o);
    if (monitor.name.empty() ? (r.x == monitor.x && r.y == monitor.y) : r.name == monitor.name) return o->output;
  }
  return nullptr;
}

}  // namespace vorn::wl
