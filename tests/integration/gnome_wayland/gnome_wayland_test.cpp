// The GNOME back-ends against a real headless GNOME Shell (Wayland, two virtual monitors),
// started once for the whole program by gnome_headless.sh with Vorn's extension installed.

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/mutter_display_config.h"
#include "platform/gnome/mutter_idle_probe.h"
#include "platform/gnome/portal_screencast_displays.h"
#include "platform/gnome/screencast_portal.h"
#include "platform/gnome/shell_extension_foreground.h"
#include "platform/linux/libnotify_notifier.h"
#include "tests/integration/gnome_wayland/session_env.h"

namespace vorn::gnome {
namespace {

// Directory that holds gnome_headless.sh, test_window.py and share_dialog.py, taken from the
// VORN_GNOME_TEST_DIR macro.
const std::filesystem::path kHere = VORN_GNOME_TEST_DIR;

// Runs a program to its end; its standard output, or absent when it failed.
std::optional<std::string> run(std::vector<std::string> args) {
  // g_spawn_sync wants a null-terminated array of mutable C strings. Because args is taken by
  // value, the data() of its strings can be handed over without touching the caller's vector.
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH lets a bare program name resolve through PATH. Standard error is not
  // captured, so the child writes it to this process's own stream.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    &error)) {
    // A failure to start the program is a test failure in itself, unlike a program that ran and
    // then exited with an error.
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  // A non-zero exit or a death by signal makes the result absent even though output was read, so
  // callers can only judge success through has_value.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

// Polls `done` until it holds or a generous limit passes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // steady_clock keeps the limit unaffected by changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is evaluated before the deadline is compared, so a condition that turns true just at the
  // limit still counts. With the 30 s default and 100 ms steps there are about 300 checks.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The session, shared by every test: started before the first, stopped after the last.
class GnomeSession : public ::testing::Environment {
 public:
  // Set by SetUp and read by GnomeCapture and restart. It stays empty when mkdtemp fails, because
  // the assertion returns before the assignment, and TearDown uses that to skip stopping a session
  // that never started.
  static inline std::filesystem::path dir;

  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the array must be writable, and
    // afterwards it holds the created directory's name.
    char pattern[] = "/tmp/vorn-gnome-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The session ends with this process even when it is killed.
    setenv("VORN_SESSION_OWNER", std::to_string(getpid()).c_str(), 1);
    // The script gets the session directory and the extension given by VORN_GNOME_EXTENSION. run
    // answers absent on a non-zero exit, which fails the whole environment.
    const auto started = run({(kHere / "gnome_headless.sh").string(), "start", dir.string(), VORN_GNOME_EXTENSION});
    ASSERT_TRUE(started) << "the GNOME session did not start; see " << dir.string() << "/gnome-shell.log";
    // Copies the variables the script wrote to dir/env into this process, so later bus connections
    // and spawned programs inherit them.
    loadSessionEnvironment(dir);
  }

  void TearDown() override {
    if (dir.empty()) return;
    (void)run({(kHere / "gnome_headless.sh").string(), "stop", dir.string()});
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0) return;  // its logs stay for a look
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Logging out and in again: the same home, everything else new.
  static bool restart() { return run({(kHere / "gnome_headless.sh").string(), "restart", dir.string()}).has_value(); }
};

// A GTK window of one colour (test_window.py), closed with the object.
class TestWindow {
 public:
  // When monitor is given it is passed to test_window.py as a third argument after the title and
  // colour.
  TestWindow(const std::string& title, const std::string& colour, std::optional<int> monitor = std::nullopt) {
    std::vector<std::string> args{(kHere / "test_window.py").string(), title, colour};
    if (monitor) args.push_back(std::to_string(*monitor));
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exited child for the destructor's waitpid to collect.
    // in_ receives the child's standard input pipe and out its standard output; standard error is
    // inherited.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                  &in_, &out, nullptr, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      // On failure pid_ stays 0, so the destructor does nothing.
      return;
    }
    std::string line;
    char c = 0;
    // Reads the child's first line one byte at a time, waiting up to 30 s for each byte. It stops
    // at a newline, end of file, a read error or a timeout.
    pollfd ready{out, POLLIN, 0};
    while (poll(&ready, 1, 30000) == 1 && read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    // Anything other than "ready", including an empty line after a timeout, is recorded as a
    // failure, but the object still owns the child and will close it.
    EXPECT_EQ(line, "ready") << "the test window did not appear";
  }
  ~TestWindow() {
    if (pid_ <= 0) return;
    // Closing in_ gives the child end of file on its standard input. It is then polled every 20 ms
    // for up to 10 s, and killed and reaped if it is still running.
    close(in_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // A copy would close the same pipe and wait for the same child twice.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  pid_t pid() const { return pid_; }

 private:
  GPid pid_ = 0;
  gint in_ = -1;
};

// A failure to open is recorded as a test failure and yields a default-constructed Connection
// instead of ending the test, so the caller carries on.
Connection sessionBus() {
  auto bus = openSessionBus();
  EXPECT_TRUE(bus) << bus.error().message();
  return bus ? std::move(*bus) : Connection();
}

// Keys typed into the session through mutter's RemoteDesktop, as a user's keyboard would.
class Keyboard {
 public:
  Keyboard() : bus_(sessionBus()) {
    // CreateSession's reply carries the object path of a new RemoteDesktop session, which is
    // started next; tap sends its keys to that session.
    auto created = call(bus_.get(), "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                        "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                        std::chrono::seconds(10));
    EXPECT_TRUE(created) << created.error().message();
    // On failure session_ stays empty, so the destructor stops nothing.
    if (!created) return;
    const gchar* path = nullptr;
    // "&o" borrows the string from the reply, so it is copied into session_ while created still
    // holds the reply.
    g_variant_get(created->get(), "(&o)", &path);
    session_ = path;
    auto started = call(bus_.get(), "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                        "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr, std::chrono::seconds(10));
    EXPECT_TRUE(started) << started.error().message();
  }
  ~Keyboard() {
    // Stops the session so it does not outlive the object in the session every test shares.
    if (!session_.empty()) {
      (void)call(bus_.get(), "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                 "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr, std::chrono::seconds(10));
    }
  }
  void tap(std::uint32_t keysym) {
    // One tap is a press followed by a release of the same keysym.
    for (const bool pressed : {true, false}) {
      auto sent =
          call(bus_.get(), "org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
               "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed), nullptr, std::chrono::seconds(10));
      EXPECT_TRUE(sent) << sent.error().message();
    }
  }

 private:
  Connection bus_;
  std::string session_;
};

int openDialogs() {
  auto out = run({(kHere / "share_dialog.py").string(), "count"});
  // The number share_dialog.py prints for "count", or -1 when the script fails. std::stoi throws
  // if the output is not a number.
  return out ? std::stoi(*out) : -1;
}

TEST(GnomeIdle, RisesWithoutInputAndDropsAfterAKey) {
  auto probe = MutterIdleProbe::open();
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)->capability().state, CapabilityState::Ok);
  std::uint32_t before = 0;
  // Waits until the session has gone at least 1.5 s without input. A failed reading counts as 0
  // and keeps the wait going.
  ASSERT_TRUE(eventually([&] {
    before = (*probe)->idleMilliseconds().value_or(0);
    return before >= 1500;
  }));
  Keyboard keyboard;
  keyboard.tap(0xffe1);  // Shift_L: types nothing into the windows
  // A failed reading is replaced by the last figure, which is at least 1500, so only a real
  // reading under 1 s can pass.
  ASSERT_TRUE(eventually([&] { return (*probe)->idleMilliseconds().value_or(before) < 1000; }));
}

TEST(GnomeDisplays, LayoutAndPrimaryFromMutter) {
  auto bus = sessionBus();
  auto layout = currentLayout(bus.get());
  ASSERT_TRUE(layout) << layout.error().message();
  ASSERT_EQ(layout->size(), 2u);
  // Two monitors side by side: Meta-0 at 1024x768 at the origin, and Meta-1 at 800x600 starting at
  // x 1024, Meta-0's width. Both have scale 1.0.
  EXPECT_EQ((*layout)[0], (LogicalMonitor{"Meta-0", 0, 0, 1024, 768, 1.0, true, true}));
  EXPECT_EQ((*layout)[1], (LogicalMonitor{"Meta-1", 1024, 0, 800, 600, 1.0, false, true}));
  // The separately reported primary monitor must be the 1024-wide one.
  auto primary = gnomePrimaryMonitor();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->width, 1024);
  EXPECT_EQ(primary->scale, 1.0);
}

// The shell serves org.freedesktop.Notifications itself (through gjs).
TEST(GnomeNotifications, TheShellsServiceIsFound) {
  LibnotifyNotifier notifier("vorn-test");
  EXPECT_EQ(notifier.capability().state, CapabilityState::Ok);
}

TEST(GnomeForeground, TheExtensionReportsTheFocusedWindowAndFollowsFocus) {
  auto foreground = ShellExtensionForeground::open();
  ASSERT_TRUE(foreground);
  // The extension may answer only some time after the session starts, so its capability is polled.
  // detail is printed if it never turns Ok.
  ASSERT_TRUE(eventually([&] { return (*foreground)->capability().state == CapabilityState::Ok; }))
      << (*foreground)->capability().detail;

  // Focus changes as the extension signals them.
  auto bus = sessionBus();
  std::vector<std::string> signalled;
  // Subscribes to the extension's FocusChanged signal. The callback decodes the first argument
  // with parseFocus and appends the title to signalled. Such callbacks run only when the default
  // main context is iterated, which the second wait does.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus.get(), kShellExtensionBusName, kShellExtensionInterface, "FocusChanged", kShellExtensionPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        Variant dictionary(g_variant_get_child_value(parameters, 0));
        if (auto window = parseFocus(dictionary.get()))
          static_cast<std::vector<std::string>*>(data)->push_back(window->title);
      },
      &signalled, nullptr);

  // The windows are python3 running test_window.py, so the owner's executable is compared with
  // python3's path with symlinks resolved.
  const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
  TestWindow first("Vorn focus one", "3060a0");
  ASSERT_TRUE(eventually([&] {
    auto w = (*foreground)->focusedWindow();
    return w && w->title == "Vorn focus one";
  }));
  auto window = (*foreground)->focusedWindow();
  EXPECT_EQ(window->pid, static_cast<std::uint32_t>(first.pid()));
  auto owner = (*foreground)->foregroundOwner();
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->executablePath, python);

  TestWindow second("Vorn focus two", "a06030");
  ASSERT_TRUE(eventually([&] {
    // Dispatches pending bus messages without blocking, so the signal callback can fill signalled
    // between checks.
    g_main_context_iteration(nullptr, FALSE);
    auto w = (*foreground)->focusedWindow();
    // Both the polled query and the last signalled title must name the second window.
    return w && w->title == "Vorn focus two" && !signalled.empty() && signalled.back() == "Vorn focus two";
  }));
  EXPECT_EQ((*foreground)->focusedWindow()->pid, static_cast<std::uint32_t>(second.pid()));
  // The callback holds a pointer to signalled, so it is unsubscribed before signalled goes out of
  // scope.
  g_dbus_connection_signal_unsubscribe(bus.get(), subscription);

  // Wayland hides the pointer from clients; the extension tells it, inside the layout.
  auto probe = MutterIdleProbe::open();
  ASSERT_TRUE(probe);
  auto pointer = (*probe)->cursorPosition();
  ASSERT_TRUE(pointer);
  EXPECT_GE(pointer->first, 0);
  // The layout spans x from 0 to 1823 (1024 + 800 side by side) and y from 0 to 767, the taller
  // monitor's height.
  EXPECT_LT(pointer->first, 1824);
  EXPECT_GE(pointer->second, 0);
  EXPECT_LT(pointer->second, 768);
}

TEST(GnomeForeground, NeedsTheExtensionWhileItIsOff) {
  auto foreground = ShellExtensionForeground::open();
  ASSERT_TRUE(foreground);
  auto bus = sessionBus();
  // An ASSERT inside a lambda that returns void ends only the lambda, not the test.
  auto toggle = [&](const char* method) {
    auto reply = call(bus.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
                      g_variant_new("(s)", kShellExtensionUuid), G_VARIANT_TYPE("(b)"), std::chrono::seconds(10));
    ASSERT_TRUE(reply) << reply.error().message();
  };
  toggle("DisableExtension");
  ASSERT_TRUE(eventually([&] { return (*foreground)->capability().state == CapabilityState::NeedsExtension; }));
  const Capability off = (*foreground)->capability();
  // The detail must carry the command that turns the extension back on.
  EXPECT_NE(off.detail.find(std::string("gnome-extensions enable ") + kShellExtensionUuid), std::string::npos)
      << off.detail;
  EXPECT_FALSE((*foreground)->foregroundOwner());
  // A freshly opened probe cannot give the pointer position either while the extension is off.
  EXPECT_FALSE((*MutterIdleProbe::open())->cursorPosition());
  toggle("EnableExtension");
  // Turned back on so that later tests in the shared session find it enabled.
  ASSERT_TRUE(eventually([&] { return (*foreground)->capability().state == CapabilityState::Ok; }));
}

// A pixel of a B, G, R, X frame as 0xRRGGBB.
std::uint32_t pixel(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
  // Row y starts y * stride bytes in, and each pixel takes 4 bytes. For example, x 2, y 1 and
  // stride 4096 give byte 4104. The size_t casts keep the product from wrapping in 32 bits.
  const std::uint8_t* p = b.bgrx.data() + std::size_t{y} * b.stride + std::size_t{x} * 4;
  // Byte 2 is red, byte 1 green and byte 0 blue. The X byte is dropped.
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

class GnomeCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grant file lives in the session's home, which restart keeps.
    grantFile = GnomeSession::dir / "home" / "screencast-grant.json";
    options.grantFile = grantFile;
    options.captureLimit = std::chrono::milliseconds(3000);
    options.grantLimit = std::chrono::milliseconds(60000);
  }

  std::unique_ptr<PortalScreenCastDisplays> open() {
    // A failed open is recorded as a failure and gives null.
    auto displays = PortalScreenCastDisplays::open(options);
    EXPECT_TRUE(displays);
    return displays ? std::move(*displays) : nullptr;
  }

  // The user's click: the test answers the dialog the grant opens.
  Status grant(const char* answer) {
    std::optional<std::string> answered;
    // The dialog is answered from another thread while requestGrant waits on this one. The
    // argument ("share" or "cancel") chooses the answer.
    std::thread user([&] { answered = run({(kHere / "share_dialog.py").string(), answer}); });
    Status granted = displays->requestGrant();
    user.join();
    // Absent means share_dialog.py exited with an error.
    EXPECT_TRUE(answered) << "the dialog was not answered";
    return granted;
  }

  // One capture of both monitors, each frame filled by its test window's colour.
  void expectCapture() {
    auto monitors = displays->monitors();
    ASSERT_TRUE(monitors) << monitors.error().message();
    ASSERT_EQ(monitors->size(), 2u);
    // Each row holds the width, height and colour of the window opened on that monitor.
    const std::uint32_t expected[2][3] = {{1024, 768, 0x20c040}, {800, 600, 0xc02080}};
    for (std::size_t i = 0; i < 2; ++i) {
      auto frame = displays->grab((*monitors)[i]);
      ASSERT_TRUE(frame) << frame.error().message();
      EXPECT_EQ(frame->width, expected[i][0]);
      EXPECT_EQ(frame->height, expected[i][1]);
      // The buffer must be exactly stride * height bytes, so that pixel cannot read past its end.
      ASSERT_EQ(frame->bgrx.size(), std::size_t{frame->stride} * frame->height);
      // The centre and a point 5 px in from the bottom-left corner must both show the window
      // colour, so the window is expected to fill its monitor.
      EXPECT_EQ(pixel(*frame, frame->width / 2, frame->height / 2), expected[i][2]) << "monitor " << i;
      EXPECT_EQ(pixel(*frame, 5, frame->height - 5), expected[i][2]) << "monitor " << i;
    }
  }

  std::filesystem::path grantFile;
  PortalScreenCastDisplays::Options options;
  std::unique_ptr<PortalScreenCastDisplays> displays;
};

TEST_F(GnomeCapture, GrantOnceThenCapturesWithoutADialogAlsoAfterANewLogin) {
  displays = open();
  ASSERT_TRUE(displays);
  // No grant yet: a capture asks nobody and says what it needs.
  EXPECT_FALSE(displays->monitors());
  // Without a grant the capture fails as NeedsGrant and no dialog was opened.
  EXPECT_EQ(displays->capability().state, CapabilityState::NeedsGrant);
  EXPECT_EQ(openDialogs(), 0);

  // Refused: still needs the grant, nothing stored.
  EXPECT_FALSE(grant("cancel"));
  EXPECT_EQ(displays->capability().state, CapabilityState::NeedsGrant);
  // A refusal leaves no grant file.
  EXPECT_FALSE(std::filesystem::exists(grantFile));

  Status granted = grant("share");
  ASSERT_TRUE(granted) << granted.error().message();
  EXPECT_EQ(displays->capability().state, CapabilityState::Ok);
  struct stat info {};
  ASSERT_EQ(stat(grantFile.c_str(), &info), 0);
  // After masking the permission bits, the grant file must be 0600: readable and writable only by
  // its owner.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  {
    TestWindow left("Vorn left", "20c040", 0);
    TestWindow right("Vorn right", "c02080", 1);
    // Ten captures on one grant, none of which may open a dialog.
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE("capture " + std::to_string(i));
      expectCapture();
    }
    EXPECT_EQ(openDialogs(), 0);
  }

  // restart keeps the home, so the grant saved before is what the new object reads.
  ASSERT_TRUE(GnomeSession::restart());
  displays = open();
  // The earlier windows closed at the end of the block, so new ones are opened for this capture.
  TestWindow left("Vorn left", "20c040", 0);
  TestWindow right("Vorn right", "c02080", 1);
  expectCapture();
  EXPECT_EQ(openDialogs(), 0);
  EXPECT_EQ(displays->capability().state, CapabilityState::Ok);
}

TEST_F(GnomeCapture, AStaleTokenOrOtherMonitorsNeedTheGrantAgainWithNoDialogLeft) {
  displays = open();
  ASSERT_TRUE(displays);
  auto bus = sessionBus();
  auto layout = currentLayout(bus.get());
  ASSERT_TRUE(layout);

  // Given for other monitors: not even tried.
  std::vector<LogicalMonitor> other = *layout;
  // Dropping the last monitor makes the saved layout differ from the current one.
  other.pop_back();
  // Because the layout does not match, the token is never used, so its value does not matter.
  ASSERT_TRUE(saveRestoreGrant(grantFile, RestoreGrant{"0e8a7d1c-unused", other}));
  EXPECT_FALSE(displays->monitors());
  EXPECT_EQ(displays->capability().state, CapabilityState::NeedsGrant);

  // A token the portal does not know: its dialog is taken down when the request times out.
  ASSERT_TRUE(saveRestoreGrant(grantFile, RestoreGrant{"0e8a7d1c-0000-4000-8000-000000000000", *layout}));
  displays = open();
  EXPECT_FALSE(displays->monitors());
  EXPECT_EQ(displays->capability().state, CapabilityState::NeedsGrant);
  // The stale grant is deleted.
  EXPECT_FALSE(std::filesystem::exists(grantFile));
  // The dialog may take time to close, so the count is polled.
  EXPECT_TRUE(eventually([] { return openDialogs() == 0; }));
}

}  // namespace
}  // namespace vorn::gnome

// The environment is registered before RUN_ALL_TESTS, so one session starts before the first test
// and stops after the last. gtest takes ownership of the pointer.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vorn::gnome::GnomeSession);
  return RUN_ALL_TESTS();
}
