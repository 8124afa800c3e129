#pragma once

#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace vorn::fake {

// Records every notification; `failNext` makes the next one fail.
class FakeNotifier final : public Notifier {
 public:
  Status notify(const Notification& notification) override;

  void failNext();
  std::vector<Notification> shown();

 private:
  std::mutex mutex_;
  std::vector<Notification> shown_;
  bool failNext_ = false;
};

}  // namespace vorn::fake
