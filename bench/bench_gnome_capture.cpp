// One screenshot of two 1920x1080 monitors on GNOME (Wayland) through the ScreenCast portal
// and PipeWire, beside its floor measured in the same run: the same portal session with one
// frame of each stream read by GStreamer's pipewiresrc (gst-launch-1.0). Starts its own headless
// GNOME Shell (tests/integration/gnome_wayland/gnome_headless.sh) and grants capture once
// through the accessibility bus, as the integration test does. Under root it runs as nobody.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gnome/portal_screencast_displays.h"
#include "platform/gnome/screencast_portal.h"
#include "tests/integration/gnome_wayland/session_env.h"

namespace {

const std::filesystem::path kScripts = VORN_GNOME_TEST_DIR;
// Session folder and grant file, set once by main before any benchmark runs; both benchmarks reach
// the session only through these globals and gDisplays.
std::filesystem::path gSession;
std::filesystem::path gGrant;
std::unique_ptr<vorn::gnome::PortalScreenCastDisplays> gDisplays;

// Spawns the command, searching PATH, and waits for it. Returns true only when the spawn succeeds
// and the child's wait status reports success. args is taken by value so data() gives mutable
// pointers that live for the whole call.
bool run(std::vector<std::string> args) {
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// Each iteration asks for the monitor list, then grabs every monitor. It skips when the list fails
// or does not hold exactly two entries, matching the two monitors main asks the headless session
// for.
void BM_PortalCapture(benchmark::State& state) {
  for (auto _ : state) {
    auto monitors = gDisplays->monitors();
    if (!monitors || monitors->size() != 2) {
      state.SkipWithError("capture failed");
      return;
    }
    for (const auto& m : *monitors) benchmark::DoNotOptimize(gDisplays->grab(m));
  }
}
// A fixed count of 10 iterations, since each one is a whole portal round trip.
BENCHMARK(BM_PortalCapture)->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the same portal session with the stored grant, one PipeWire connection per
// stream, and gst-launch-1.0 reading one frame of each.
void BM_GstPipewiresrcFloor(benchmark::State& state) {
  // The bus is opened once outside the timed loop, and every iteration's portal is built on it.
  auto bus = vorn::gnome::openSessionBus();
  for (auto _ : state) {
    // The grant is reloaded each iteration because the save below rewrites it, so each start uses
    // the token the previous start returned.
    auto grant = vorn::gnome::loadRestoreGrant(gGrant);
    vorn::gnome::ScreenCastPortal portal(bus->get());
    // Without a grant a failed Result is built here, so the single check below covers both a
    // missing grant and a failed start.
    auto started =
        grant ? portal.start(grant->token, std::chrono::seconds(5))
              : vorn::Result<vorn::gnome::ScreenCastPortal::Started>(vorn::fail(vorn::AppError::other("no grant")));
    if (!started) {
      state.SkipWithError("portal session failed");
      return;
    }
    (void)vorn::gnome::saveRestoreGrant(gGrant, {started->restoreToken, grant->layout});
    std::vector<std::string> args{"gst-launch-1.0", "-q"};
    std::vector<int> fds;
    // Builds one pipewiresrc ! videoconvert ! fakesink chain per stream into a single gst-launch
    // command line, each chain with its own PipeWire remote. With two streams, that is two
    // pipelines in one process.
    for (const auto& stream : started->streams) {
      auto fd = portal.openPipeWireRemote(started->session);
      // When a remote cannot be opened, fds ends up shorter than streams, so grabbed becomes false
      // without spawning.
      if (!fd) break;
      fcntl(*fd, F_SETFD, 0);  // handed to gst-launch
      fds.push_back(*fd);
      for (const std::string& a :
           {std::string("pipewiresrc"), "fd=" + std::to_string(*fd), "path=" + std::to_string(stream.node),
            std::string("num-buffers=1"), std::string("!"), std::string("videoconvert"), std::string("!"),
            std::string("fakesink")}) {
        args.push_back(a);
      }
    }
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = 0;
    // Child stderr is captured and printed only when the grab failed.
    gchar* errors = nullptr;
    const bool grabbed = fds.size() == started->streams.size() &&
                         g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN),
                                      nullptr, nullptr, nullptr, &errors, &status, nullptr) &&
                         g_spawn_check_wait_status(status, nullptr);
    if (!grabbed && errors != nullptr) fprintf(stderr, "%s\n", errors);
    g_free(errors);
    // Descriptors and the session are released before the skip check, so the failure path frees
    // them too.
    for (int fd : fds) close(fd);
    portal.close(started->session);
    if (!grabbed) {
      state.SkipWithError("gst-launch-1.0 failed");
      return;
    }
  }
}
BENCHMARK(BM_GstPipewiresrcFloor)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Under root, re-executes itself through run_unprivileged.sh with the original argv appended.
// execv returns only on failure.
int main(int argc, char** argv) {
  if (getuid() == 0) {
    std::vector<char*> again{const_cast<char*>(VORN_GNOME_TEST_DIR "/run_unprivileged.sh")};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(again[0], again.data());
    return 1;
  }
  // The temporary folder becomes the session folder, and the grant lives in its home subfolder.
  char pattern[] = "/tmp/vorn-gnome-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  gSession = pattern;
  gGrant = gSession / "home" / "grant.json";
  // Both variables are set before the start script runs, so it inherits them.
  setenv("VORN_GNOME_MONITORS", "1920x1080 1920x1080", 1);
  setenv("VORN_SESSION_OWNER", std::to_string(getpid()).c_str(), 1);
  if (!run({(kScripts / "gnome_headless.sh").string(), "start", gSession.string()})) return 1;
  // Loaded after the start, so later bus and portal calls reach the session that was just started.
  vorn::gnome::loadSessionEnvironment(gSession);
  int result = 1;
  auto displays = vorn::gnome::PortalScreenCastDisplays::open({gGrant});
  if (displays) {
    gDisplays = std::move(*displays);
    bool answered = false;
    // Runs the share script alongside requestGrant, so the dialog the request raises can be
    // answered while it waits.
    std::thread user([&] { answered = run({(kScripts / "share_dialog.py").string(), "share"}); });
    const bool granted = static_cast<bool>(gDisplays->requestGrant());
    user.join();
    // Benchmarks run only when both the grant and the answer succeeded. Otherwise result stays 1.
    if (granted && answered) {
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      result = 0;
    }
    // The displays are released before the session is stopped.
    gDisplays.reset();
  }
  // Stop and cleanup run on every path once the session has started.
  run({(kScripts / "gnome_headless.sh").string(), "stop", gSession.string()});
  std::error_code ignored;
  std::filesystem::remove_all(gSession, ignored);
  return result;
}
