#pragma once

// Helpers of the Wayland suites: child processes, waiting on a condition, the test clients.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace vorn {

inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline int run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls `done` until it holds or a generous limit passes.
inline bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One full-screen window of one colour (wl_test_client).
struct TestClient {
  std::string exe, appId, title;
  std::uint32_t rgb;
  std::string output;
  pid_t pid = -1;
};

// The two clients of a suite: the built one, and a copy in `dir` so the two windows differ in
// executable as well as in app id. `outputA` and `outputB` say where each is to go.
inline std::vector<TestClient> twoTestClients(const std::filesystem::path& dir, std::string outputA,
                                              std::string outputB) {
  const char* built = std::getenv("VORN_WL_TEST_CLIENT");
  if (!built) return {};
  const std::filesystem::path second = dir / "wl_second_client";
  std::filesystem::copy_file(built, second);
  return {TestClient{std::filesystem::canonical(built).string(), "vorn.test.alpha", "Alpha window", 0xd02030,
                     std::move(outputA)},
          TestClient{second.string(), "vorn.test.beta", "Beta window", 0x2040e0, std::move(outputB)}};
}

inline pid_t launch(TestClient& c) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "%06x", c.rgb);
  return c.pid = spawn({c.exe, c.appId, c.title, colour});
}

inline void stop(TestClient& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  c.pid = -1;
}

// How many pixels of `shot` differ from the colour 0xRRGGBB.
inline std::size_t pixelsNotOf(const PixelBuffer& shot, std::uint32_t rgb) {
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < shot.height; ++y) {
    const std::uint8_t* row = shot.bgrx.data() + std::size_t{y} * shot.stride;
    for (std::uint32_t x = 0; x < shot.width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      wrong += p[0] != (rgb & 0xff) || p[1] != ((rgb >> 8) & 0xff) || p[2] != ((rgb >> 16) & 0xff);
    }
  }
  return wrong;
}

}  // namespace vorn
