#pragma once

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace vorn {

// System notifications through libnotify (the desktop's notification daemon on the session
// bus). Any thread; each notification is its own short-lived object.
//
// Whether a daemon is there is asked of the session bus once, at construction; after that each
// notification's outcome updates the answer, so a daemon started later is noticed at the next
// notification and one that went away at the next failure.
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
  std::atomic<bool> serverSeen_{false};
};

}  // namespace vorn
