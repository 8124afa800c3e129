#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "core/screenshots/screenshot_service.h"
#include "core/store/store.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_displays.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/fake_task_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/screenshots/shot_fakes.h"

namespace vorn::testing {

// A service on a real store in a temporary folder, with fake displays, windows, clock and
// task runner. Declaration order matters: the service goes first at destruction.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(data(), clock, random);
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    service = std::make_unique<ScreenshotService>(*store, displays, windows, notifier, clock, random, tasks, target,
                                                  data() / "screenshots");
  }

  // The data folder's name is not ASCII, as under a user folder such as "C:\Users\Zoë": the
  // queue's rows keep their paths as text, which must name the same files again.
  std::filesystem::path data() const { return dir.path() / std::filesystem::path(u8"data-Zoë"); }

  static fake::FakeDisplays::Monitor monitor(std::string name, std::int32_t x, std::uint32_t w, std::uint32_t h,
                                             std::uint8_t red = 10, std::uint8_t green = 20, std::uint8_t blue = 30) {
    fake::FakeDisplays::Monitor m;
    m.rect = MonitorRect{x, 0, w, h, x == 0, std::move(name)};
    m.red = red;
    m.green = green;
    m.blue = blue;
    return m;
  }

  CaptureJob job(std::optional<double> activity = std::nullopt) const {
    return CaptureJob{"session-1", clock.now(), activity};
  }

  std::vector<PendingScreenshot> queued() {
    auto rows = store->read_screenshots(100);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<PendingScreenshot>{};
  }

  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(service->folder(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  fake::FakeClock clock;
  fake::FakeRandom random{7};
  fake::FakeTaskRunner tasks{&clock};
  fake::FakeDisplays displays;
  ShotWindows windows;
  ShotNotifier notifier;
  FakeReviewTarget target;
  std::unique_ptr<Store> store;
  std::unique_ptr<ScreenshotService> service;
};

}  // namespace vorn::testing
