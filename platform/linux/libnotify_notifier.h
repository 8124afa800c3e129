#pragma once

#include <string>

#include "platform/platform.h"

namespace vorn {

// System notifications through libnotify (the desktop's notification daemon on the session
// bus). Any thread; each notification is its own short-lived object.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string appName = "Vorn");
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  Status notify(const Notification& notification) override;
  Capability capability() override;

 private:
  bool initialised_ = false;
};

}  // namespace vorn
