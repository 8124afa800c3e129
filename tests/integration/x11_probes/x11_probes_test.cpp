// The Linux input and foreground probes against a real X server (run_under_xvfb.sh).

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11_foreground_app.h"
#include "platform/linux/x11_input_probe.h"

extern char** environ;

namespace vorn {
namespace {

namespace fs = std::filesystem;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A probe window process; closing its standard input ends it.
class ProbeWindow {
 public:
  explicit ProbeWindow(const fs::path& program, std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The window id line arrives once the window is mapped.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    window_ = line;
  }
  ~ProbeWindow() {
    close(stdin_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& window() const { return window_; }
  void activate() { ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", window_}), 0); }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  std::string window_;
};

fs::path probeProgram() {
  const char* p = std::getenv("VORN_PROBE_WINDOW");
  return p ? fs::path(p) : fs::path();
}

TEST(X11InputProbe, IdleFallsToZeroAfterInputAndTheCursorIsRead) {
  auto probe = X11InputProbe::open();
  ASSERT_TRUE(probe) << probe.error().message();
  ASSERT_TRUE((*probe)->idleMilliseconds().has_value()) << "the screen-saver extension answers";
  ASSERT_EQ(run({"xdotool", "mousemove", "123", "456"}), 0);
  const auto idle = (*probe)->idleMilliseconds();
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle / 1000, 0u);
  EXPECT_EQ((*probe)->cursorPosition(), std::make_pair(123, 456));
  ASSERT_EQ(run({"xdotool", "key", "shift"}), 0);
  EXPECT_LT(*(*probe)->idleMilliseconds(), 1000u);
}

TEST(X11InputProbe, OpeningAMissingDisplayFails) {
  auto probe = X11InputProbe::open(":4711");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().code(), "INTERNAL_ERROR");
}

class X11ForegroundAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probeProgram().empty()) << "VORN_PROBE_WINDOW is not set";
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    dataHome = data;
  }
  fs::path dataHome;
};

TEST_F(X11ForegroundAppTest, NamesTheActiveWindowsExecutableAndApplication) {
  const fs::path program = fs::canonical(probeProgram());
  // A desktop entry for the program itself; a copy elsewhere has none.
  std::ofstream(dataHome / "applications" / "vorn-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe Window Tool\nExec=" << program.string() << " --class X\n";
  const fs::path copy = dataHome / "other-probe.bin";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);

  auto app = X11ForegroundApp::open();
  ASSERT_TRUE(app) << app.error().message();

  {
    ProbeWindow w(program, {"--class", "ProbeWindow"});
    w.activate();
    auto owner = (*app)->foregroundOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->executablePath, program.string());
    EXPECT_EQ(owner->displayName, "Probe Window Tool") << "from the desktop entry";
  }
  {
    ProbeWindow w(copy, {"--class", "OtherProbe"});
    w.activate();
    auto owner = (*app)->foregroundOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->executablePath, copy.string());
    EXPECT_EQ(owner->displayName, "OtherProbe") << "the class part of WM_CLASS";
  }
  {
    ProbeWindow w(copy, {});
    w.activate();
    auto owner = (*app)->foregroundOwner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->displayName, "other-probe") << "the executable's name without its extension";
  }
}

TEST_F(X11ForegroundAppTest, AWindowWithoutAProcessIdGivesNone) {
  auto app = X11ForegroundApp::open();
  ASSERT_TRUE(app) << app.error().message();
  ProbeWindow w(probeProgram(), {"--class", "Anonymous", "--no-pid"});
  w.activate();
  EXPECT_FALSE((*app)->foregroundOwner());
}

TEST_F(X11ForegroundAppTest, AVanishedActiveWindowDoesNotEndTheProcess) {
  auto app = X11ForegroundApp::open();
  ASSERT_TRUE(app) << app.error().message();
  std::string id;
  {
    ProbeWindow w(probeProgram(), {"--class", "Gone"});
    w.activate();
    id = w.window();
  }
  // Point the active-window property at the destroyed window, as a slow window manager may.
  ASSERT_EQ(run({"xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32a", "-set", "_NET_ACTIVE_WINDOW", id}), 0);
  EXPECT_FALSE((*app)->foregroundOwner());
}

}  // namespace
}  // namespace vorn
