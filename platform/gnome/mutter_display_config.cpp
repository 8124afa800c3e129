#include "platform/gnome/mutter_display_config.h"

#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "platform/gnome/gnome_bus.h"

namespace vorn::gnome {
namespace {

constexpr const char* kStateType = "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})";

}  // namespace

Result<std::vector<LogicalMonitor>> parseCurrentState(GVariant* state) {
  if (state == nullptr || !g_variant_is_of_type(state, G_VARIANT_TYPE(kStateType))) {
    return fail(AppError::other("the display configuration has an unexpected form"));
  }
  // Connector -> size of the mode marked current.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> current;
  Variant physical(g_variant_get_child_value(state, 1));
  const gsize physicalCount = g_variant_n_children(physical.get());
  for (gsize i = 0; i < physicalCount; ++i) {
    Variant monitor(g_variant_get_child_value(physical.get(), i));
    const gchar* connector = nullptr;
    g_variant_get_child(monitor.get(), 0, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
    Variant modes(g_variant_get_child_value(monitor.get(), 1));
    const gsize modeCount = g_variant_n_children(modes.get());
    for (gsize m = 0; m < modeCount; ++m) {
      Variant mode(g_variant_get_child_value(modes.get(), m));
      gint32 width = 0;
      gint32 height = 0;
      Variant props(g_variant_get_child_value(mode.get(), 6));
      g_variant_get_child(mode.get(), 1, "i", &width);
      g_variant_get_child(mode.get(), 2, "i", &height);
      Variant isCurrent = lookup(props.get(), "is-current", G_VARIANT_TYPE_BOOLEAN);
      if (isCurrent && g_variant_get_boolean(isCurrent.get()) && width > 0 && height > 0) {
        current[connector] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      }
    }
  }

  Variant properties(g_variant_get_child_value(state, 3));
  Variant layoutMode = lookup(properties.get(), "layout-mode", G_VARIANT_TYPE_UINT32);
  const bool logicalCoordinates = layoutMode && g_variant_get_uint32(layoutMode.get()) == 2;

  std::vector<LogicalMonitor> result;
  Variant logical(g_variant_get_child_value(state, 2));
  const gsize logicalCount = g_variant_n_children(logical.get());
  for (gsize i = 0; i < logicalCount; ++i) {
    Variant entry(g_variant_get_child_value(logical.get(), i));
    LogicalMonitor out;
    gboolean primary = FALSE;
    guint32 transform = 0;
    g_variant_get_child(entry.get(), 0, "i", &out.x);
    g_variant_get_child(entry.get(), 1, "i", &out.y);
    g_variant_get_child(entry.get(), 2, "d", &out.scale);
    g_variant_get_child(entry.get(), 3, "u", &transform);
    g_variant_get_child(entry.get(), 4, "b", &primary);
    out.primary = primary != FALSE;
    out.logicalCoordinates = logicalCoordinates;
    Variant members(g_variant_get_child_value(entry.get(), 5));
    const gsize memberCount = g_variant_n_children(members.get());
    for (gsize m = 0; m < memberCount && out.connector.empty(); ++m) {
      const gchar* connector = nullptr;
      g_variant_get_child(members.get(), m, "(&s&s&s&s)", &connector, nullptr, nullptr, nullptr);
      auto found = current.find(connector);
      if (found == current.end()) continue;
      out.connector = connector;
      out.width = found->second.first;
      out.height = found->second.second;
      // Rotated by a quarter turn (transforms 1, 3 and their flipped forms 5, 7): the mode's
      // sides swap on the screen.
      if (transform % 2 == 1) std::swap(out.width, out.height);
    }
    if (out.connector.empty()) {
      return fail(AppError::other("a logical monitor has no monitor with a current mode"));
    }
    result.push_back(std::move(out));
  }
  return result;
}

std::optional<MonitorGeometry> primaryGeometry(const std::vector<LogicalMonitor>& monitors) {
  for (const LogicalMonitor& m : monitors) {
    if (!m.primary) continue;
    const double toPhysical = m.logicalCoordinates ? m.scale : 1.0;
    return MonitorGeometry{static_cast<std::int32_t>(std::lround(m.x * toPhysical)),
                           static_cast<std::int32_t>(std::lround(m.y * toPhysical)), static_cast<std::int32_t>(m.width),
                           static_cast<std::int32_t>(m.height), m.scale};
  }
  return std::nullopt;
}

Result<std::vector<LogicalMonitor>> currentLayout(GDBusConnection* bus) {
  ASSIGN_OR_RETURN(Variant state, call(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                       "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr,
                                       G_VARIANT_TYPE(kStateType), std::chrono::milliseconds(5000)));
  return parseCurrentState(state.get());
}

std::optional<MonitorGeometry> gnomePrimaryMonitor() {
  auto bus = openSessionBus();
  if (!bus) return std::nullopt;
  auto layout = currentLayout(bus->get());
  return layout ? primaryGeometry(*layout) : std::nullopt;
}

}  // namespace vorn::gnome
