#include "platform/fake/fake_notifier.h"

namespace vorn::fake {

Status FakeNotifier::notify(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (failNext_) {
    failNext_ = false;
    return fail(AppError::other("notification daemon unavailable"));
  }
  shown_.push_back(notification);
  return ok();
}

void FakeNotifier::failNext() {
  std::lock_guard lock(mutex_);
  failNext_ = true;
}

std::vector<Notification> FakeNotifier::shown() {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace vorn::fake
