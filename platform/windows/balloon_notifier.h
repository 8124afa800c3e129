#pragma once

#include "platform/platform.h"

namespace vorn::win {

// Notifications as balloons of a notification-area icon of its own, added for each message
// and removed again when the notifier goes. Threading: notify() from any thread; the icon's
// hidden window belongs to the thread that created the notifier, which must pump messages.
class BalloonNotifier final : public Notifier {
 public:
  BalloonNotifier();
  ~BalloonNotifier() override;
  BalloonNotifier(const BalloonNotifier&) = delete;
  BalloonNotifier& operator=(const BalloonNotifier&) = delete;

  Status notify(const Notification& notification) override;
  Capability capability() override;

 private:
  void* window_ = nullptr;  // HWND
  bool iconAdded_ = false;
};

}  // namespace vorn::win
