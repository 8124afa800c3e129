#include "platform/wayland/foreign_toplevel_foreground.h"

#include <map>
#include <mutex>

#include "platform/linux/application_names.h"
#include "platform/wayland/wayland_support.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace vorn {

namespace {

// One toplevel: what the compositor sent since the last "done", and what it has applied.
struct Toplevel {
  ToplevelWindow pending, current;
  bool pendingActive = false, active = false;
};

}  // namespace

struct ForeignToplevelForeground::Impl {
  std::unique_ptr<wl::Connection> connection;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::unique_ptr<wl::EventThread> events;

  std::mutex mutex;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;
  ApplicationNames names;
  // Executables by app id; absent ones are remembered too.
  std::map<std::string, std::optional<std::string>> executables;

  ~Impl() {
    events.reset();
    for (auto& [handle, t] : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
  }

  Toplevel* find(zwlr_foreign_toplevel_handle_v1* h) {
    auto it = toplevels.find(h);
    return it == toplevels.end() ? nullptr : &it->second;
  }

  static Impl* self(void* data) { return static_cast<Impl*>(data); }

  static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
    std::lock_guard lock(self(data)->mutex);
    if (auto* t = self(data)->find(h)) t->pending.title = title ? title : "";
  }
  static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* appId) {
    std::lock_guard lock(self(data)->mutex);
    if (auto* t = self(data)->find(h)) t->pending.appId = appId ? appId : "";
  }
  static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void onState(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
    bool active = false;
    const auto* s = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      active = active || s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    std::lock_guard lock(self(data)->mutex);
    if (auto* t = self(data)->find(h)) t->pendingActive = active;
  }
  static void onDone(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    std::lock_guard lock(self(data)->mutex);
    if (auto* t = self(data)->find(h)) {
      t->current = t->pending;
      t->active = t->pendingActive;
    }
  }
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    std::lock_guard lock(self(data)->mutex);
    self(data)->toplevels.erase(h);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
  }
  static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{.title = onTitle,
                                                                            .app_id = onAppId,
                                                                            .output_enter = onOutput,
                                                                            .output_leave = onOutput,
                                                                            .state = onState,
                                                                            .done = onDone,
                                                                            .closed = onClosed,
                                                                            .parent = onParent};

  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
    {
      std::lock_guard lock(self(data)->mutex);
      self(data)->toplevels.emplace(h, Toplevel{});
    }
    zwlr_foreign_toplevel_handle_v1_add_listener(h, &kHandleListener, data);
  }
  static void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{.toplevel = onToplevel,
                                                                              .finished = onFinished};
};

ForeignToplevelForeground::ForeignToplevelForeground(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ForeignToplevelForeground::~ForeignToplevelForeground() = default;

Result<std::unique_ptr<ForeignToplevelForeground>> ForeignToplevelForeground::open(const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  ASSIGN_OR_RETURN(impl->connection, wl::connect(displayName));
  const wl::Connection& c = *impl->connection;
  impl->manager =
      static_cast<zwlr_foreign_toplevel_manager_v1*>(c.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (!impl->manager) return fail(AppError::other("the Wayland compositor does not list its windows"));
  zwlr_foreign_toplevel_manager_v1_add_listener(impl->manager, &Impl::kManagerListener, impl.get());
  // Two round trips: the toplevels, then their first descriptions.
  RETURN_IF_ERROR(c.roundtrip());
  RETURN_IF_ERROR(c.roundtrip());
  impl->events = std::make_unique<wl::EventThread>(c.display.get());
  return std::unique_ptr<ForeignToplevelForeground>(new ForeignToplevelForeground(std::move(impl)));
}

std::optional<ToplevelWindow> ForeignToplevelForeground::activeWindow() {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [handle, t] : impl_->toplevels) {
    if (t.active) return t.current;
  }
  return std::nullopt;
}

std::optional<ForegroundOwner> ForeignToplevelForeground::foregroundOwner() {
  auto window = activeWindow();
  if (!window) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  auto known = impl_->executables.find(window->appId);
  if (known == impl_->executables.end()) {
    known = impl_->executables.emplace(window->appId, executableForAppId(window->appId)).first;
  }
  if (!known->second) return std::nullopt;
  return ForegroundOwner{*known->second, impl_->names.displayName(*known->second, window->appId)};
}

Capability ForeignToplevelForeground::capability() {
  if (impl_->events->lost()) {
    return {"wlr-foreign-toplevel", CapabilityState::Unsupported, "The connection to the desktop was lost."};
  }
  return {"wlr-foreign-toplevel", CapabilityState::Ok, ""};
}

}  // namespace vorn
