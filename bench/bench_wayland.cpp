// The Wayland back-ends on a running compositor (scripts/bench starts a headless sway and a
// headless KWin with 1920x1080 outputs for it): one idle query and one 1920x1080 capture of the
// first output per back-end, beside grim's capture of the same output (wlroots only: KWin offers
// grim nothing to use). Without a compositor every benchmark says so and skips.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/wayland/kwin_screenshot_displays.h"
#include "platform/wayland/wayland_idle_probe.h"
#include "platform/wayland/wlr_screencopy_displays.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vorn;

bool onSway() { return std::getenv("WAYLAND_DISPLAY") && std::getenv("SWAYSOCK"); }
bool onWayland() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }

void BM_IdleQuery(benchmark::State& state) {
  auto probe = onWayland() ? WaylandIdleProbe::open() : fail(AppError::other("no Wayland display"));
  if (!probe) return state.SkipWithError(probe.error().message().c_str());
  for (auto _ : state) benchmark::DoNotOptimize((*probe)->idleMilliseconds());
  state.SetLabel((*probe)->capability().mechanism);
}
BENCHMARK(BM_IdleQuery);

void captureFirstOutput(benchmark::State& state, Displays& displays) {
  auto monitors = displays.monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  const MonitorRect m = monitors->front();
  for (auto _ : state) {
    auto shot = displays.grab(m);
    if (!shot) return state.SkipWithError(shot.error().message().c_str());
    benchmark::DoNotOptimize(shot->bgrx.data());
  }
  state.SetLabel(m.name + " " + std::to_string(m.width) + "x" + std::to_string(m.height));
}

void BM_WlrScreencopyCapture(benchmark::State& state) {
  if (!onSway()) return state.SkipWithError("not under sway");
  auto displays = WlrScreencopyDisplays::open();
  if (!displays) return state.SkipWithError(displays.error().message().c_str());
  captureFirstOutput(state, **displays);
}
BENCHMARK(BM_WlrScreencopyCapture)->Unit(benchmark::kMillisecond);

// The floor: grim copying the same output, as raw PPM into /dev/null (no compression).
void BM_GrimCapture(benchmark::State& state) {
  if (!onSway()) return state.SkipWithError("not under sway");
  char* argv[] = {const_cast<char*>("grim"),
                  const_cast<char*>("-t"),
                  const_cast<char*>("ppm"),
                  const_cast<char*>("-o"),
                  const_cast<char*>("HEADLESS-1"),
                  const_cast<char*>("/dev/null"),
                  nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "grim", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return state.SkipWithError("grim failed");
    }
  }
}
BENCHMARK(BM_GrimCapture)->Unit(benchmark::kMillisecond);

// KWin answers only a program its desktop entries name: one for this benchmark, in the
// throw-away home the runner gives it.
void BM_KWinScreenShotCapture(benchmark::State& state) {
  if (!onWayland() || onSway()) return state.SkipWithError("not under KWin");
  const fs::path apps = fs::path(std::getenv("HOME")) / ".local/share/applications";
  fs::create_directories(apps);
  std::ofstream(apps / "vorn-bench.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vorn bench\nExec=" << fs::read_symlink("/proc/self/exe").string()
      << "\nNoDisplay=true\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
  if (std::system("kbuildsycoca5 --noincremental >/dev/null 2>&1") != 0) return state.SkipWithError("kbuildsycoca5");
  std::unique_ptr<KWinScreenShotDisplays> displays;
  for (int attempt = 0; attempt < 100 && !displays; ++attempt) {
    auto opened = KWinScreenShotDisplays::open();
    if (opened && (*opened)->capability().state == CapabilityState::Ok) {
      displays = std::move(*opened);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!displays) return state.SkipWithError("KWin did not grant the capture");
  captureFirstOutput(state, *displays);
}
BENCHMARK(BM_KWinScreenShotCapture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
