#include "platform/wayland/wayland_idle_probe.h"

#include <mutex>

#include "ext-idle-notify-v1-client.h"
#include "kde-idle-client.h"
#include "platform/wayland/wayland_support.h"

namespace vorn {

std::uint32_t idleMillisecondsSince(std::optional<std::chrono::steady_clock::time_point> idledAt,
                                    std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point now) {
  if (!idledAt) return 0;
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *idledAt);
  const auto total = std::max(since, std::chrono::milliseconds(0)) + timeout;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(total.count(), UINT32_MAX));
}

struct WaylandIdleProbe::Impl {
  const Clock* clock = nullptr;
  std::chrono::milliseconds timeout{};
  std::unique_ptr<wl::Connection> connection;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle* kdeIdle = nullptr;
  org_kde_kwin_idle_timeout* kdeTimeout = nullptr;
  std::string mechanism;
  std::unique_ptr<wl::EventThread> events;

  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> idledAt;

  void setIdle(bool idle) {
    std::lock_guard lock(mutex);
    if (idle) {
      idledAt = clock->steadyNow();
    } else {
      idledAt.reset();
    }
  }

  static void extIdled(void* data, ext_idle_notification_v1*) { static_cast<Impl*>(data)->setIdle(true); }
  static void extResumed(void* data, ext_idle_notification_v1*) { static_cast<Impl*>(data)->setIdle(false); }
  static void kdeIdled(void* data, org_kde_kwin_idle_timeout*) { static_cast<Impl*>(data)->setIdle(true); }
  static void kdeResumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<Impl*>(data)->setIdle(false); }
  static constexpr ext_idle_notification_v1_listener kExtListener{extIdled, extResumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener{kdeIdled, kdeResumed};

  ~Impl() {
    events.reset();
    if (notification) ext_idle_notification_v1_destroy(notification);
    if (notifier) ext_idle_notifier_v1_destroy(notifier);
    if (kdeTimeout) org_kde_kwin_idle_timeout_release(kdeTimeout);
    if (kdeIdle) org_kde_kwin_idle_destroy(kdeIdle);
    if (seat) wl_seat_destroy(seat);
  }
};

WaylandIdleProbe::WaylandIdleProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WaylandIdleProbe::~WaylandIdleProbe() = default;

Result<std::unique_ptr<WaylandIdleProbe>> WaylandIdleProbe::open(const std::string& displayName,
                                                                 std::chrono::milliseconds timeout,
                                                                 const Clock& clock) {
  auto impl = std::make_unique<Impl>();
  impl->clock = &clock;
  impl->timeout = timeout;
  ASSIGN_OR_RETURN(impl->connection, wl::connect(displayName));
  const wl::Connection& c = *impl->connection;
  impl->seat = static_cast<wl_seat*>(c.bind(&wl_seat_interface, 1));
  if (!impl->seat) return fail(AppError::other("the Wayland compositor offers no seat"));
  const auto ms = static_cast<std::uint32_t>(timeout.count());
  if ((impl->notifier = static_cast<ext_idle_notifier_v1*>(c.bind(&ext_idle_notifier_v1_interface, 1)))) {
    impl->mechanism = "wayland-ext-idle-notify";
    impl->notification = ext_idle_notifier_v1_get_idle_notification(impl->notifier, ms, impl->seat);
    ext_idle_notification_v1_add_listener(impl->notification, &Impl::kExtListener, impl.get());
  } else if ((impl->kdeIdle = static_cast<org_kde_kwin_idle*>(c.bind(&org_kde_kwin_idle_interface, 1)))) {
    impl->mechanism = "wayland-kde-idle";
    impl->kdeTimeout = org_kde_kwin_idle_get_idle_timeout(impl->kdeIdle, impl->seat, ms);
    org_kde_kwin_idle_timeout_add_listener(impl->kdeTimeout, &Impl::kKdeListener, impl.get());
  } else {
    return fail(AppError::other("the Wayland compositor offers no idle notification protocol"));
  }
  RETURN_IF_ERROR(c.roundtrip());
  impl->events = std::make_unique<wl::EventThread>(c.display.get());
  return std::unique_ptr<WaylandIdleProbe>(new WaylandIdleProbe(std::move(impl)));
}

std::optional<std::uint32_t> WaylandIdleProbe::idleMilliseconds() {
  if (impl_->events->lost()) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return idleMillisecondsSince(impl_->idledAt, impl_->timeout, impl_->clock->steadyNow());
}

Capability WaylandIdleProbe::capability() {
  if (impl_->events->lost())
    return {impl_->mechanism, CapabilityState::Unsupported, "The connection to the desktop was lost."};
  return {impl_->mechanism, CapabilityState::Ok, ""};
}

}  // namespace vorn
