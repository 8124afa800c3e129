/*
 * A display server for tests. The monitors, the indices whose grabs fail, the list failure and the
 * row padding are kept under one mutex. monitors lists the rectangles in the order they were
 * added. grab matches a rectangle back to a stored monitor and paints a BGRX buffer from its
 * colour or its gradient.
 */
#include "platform/fake/fake_displays.h"

namespace vorn::fake {

void FakeDisplays::addMonitor(Monitor monitor) {
  std::lock_guard lock(mutex_);
  monitors_.push_back(std::move(monitor));
}

void FakeDisplays::failGrab(std::size_t index) {
  std::lock_guard lock(mutex_);
  failing_.insert(index);
}

void FakeDisplays::failList(bool fail) {
  std::lock_guard lock(mutex_);
  failList_ = fail;
}

void FakeDisplays::setRowPadding(std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  padding_ = bytes;
}

int FakeDisplays::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

Result<std::vector<MonitorRect>> FakeDisplays::monitors() {
  std::lock_guard lock(mutex_);
  if (failList_) return fail(AppError::other("monitors cannot be listed"));
  std::vector<MonitorRect> rects;
  for (const Monitor& m : monitors_) rects.push_back(m.rect);
  return rects;
}

Result<PixelBuffer> FakeDisplays::grab(const MonitorRect& rect) {
  // The gate is passed before the lock is taken, so a test can hold a grab here while other calls
  // go on.
  grabGate_.pass();
  std::lock_guard lock(mutex_);
  // The counter goes up before the lookup, so failed and unmatched grabs are counted as well.
  ++grabs_;
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    const Monitor& m = monitors_[i];
    // Only name and position are compared. The buffer takes the stored monitor's width and height,
    // not those of the argument.
    if (m.rect.name != rect.name || m.rect.x != rect.x || m.rect.y != rect.y) continue;
    // failGrab indices are positions in the order of addMonitor calls.
    if (failing_.count(i)) return fail(AppError::other("monitor cannot be copied"));
    PixelBuffer buffer;
    buffer.width = m.rect.width;
    buffer.height = m.rect.height;
    // Each row holds width*4 pixel bytes plus the padding. For example, width 3 with padding 4
    // gives a stride of 16.
    buffer.stride = m.rect.width * 4 + padding_;
    // The whole buffer is first filled with 0xEE, so padding bytes keep that value and stand apart
    // from the pixels.
    buffer.bgrx.assign(static_cast<std::size_t>(buffer.stride) * buffer.height, 0xEE);
    for (std::uint32_t y = 0; y < buffer.height; ++y) {
      std::uint8_t* row = &buffer.bgrx[static_cast<std::size_t>(y) * buffer.stride];
      for (std::uint32_t x = 0; x < buffer.width; ++x) {
        std::uint8_t* p = row + x * 4;
        if (m.gradient) {
          // The casts wrap the gradient values modulo 256.
          p[0] = static_cast<std::uint8_t>(x + y);
          p[1] = static_cast<std::uint8_t>(y);
          p[2] = static_cast<std::uint8_t>(x);
        } else {
          p[0] = m.blue;
          p[1] = m.green;
          p[2] = m.red;
        }
        p[3] = 0;  // padding byte as the X server leaves it
      }
    }
    return buffer;
  }
  return fail(AppError::other("no such monitor"));
}

}  // namespace vorn::fake
