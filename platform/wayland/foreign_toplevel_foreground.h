#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vorn {

// The active window as zwlr_foreign_toplevel_manager_v1 describes it.
struct ToplevelWindow {
  std::string appId;
  std::string title;
};

// The application in front on wlroots compositors other than sway (which has its IPC): the
// toplevel in the "activated" state. The protocol gives no process, so the executable is the one
// the app id's desktop entry runs; an app id without such an entry gives no owner.
//
// Threading: any thread. A thread of its own follows the compositor's announcements.
class ForeignToplevelForeground final : public ForegroundApp {
 public:
  // Fails without a Wayland display or without the protocol.
  static Result<std::unique_ptr<ForeignToplevelForeground>> open(const std::string& displayName = {});
  ~ForeignToplevelForeground() override;

  std::optional<ForegroundOwner> foregroundOwner() override;
  Capability capability() override;
  std::optional<ToplevelWindow> activeWindow();

 private:
  struct Impl;
  explicit ForeignToplevelForeground(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
