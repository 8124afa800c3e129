// The window host with its real web views: which events reach a page depends on whether its
// window is on screen. The page's own bridge records what arrives.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/screenshots/review_windows.h"
#include "platform/linux/gio_link_opener.h"
#include "platform/worker_pool.h"
#include "shell/gtk_window_host.h"
#include "tests/support/temp_dir.h"

namespace vorn::shell {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Xvfb on a display it picks itself, so parallel runs never collide.
pid_t startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

bool waitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs everything already queued on the main loop (the host's posted deliveries among it).
void drain() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

GtkWidget* toplevel(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::string(t) == title) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

class WindowEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = startXvfb();
    ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
    setenv("NO_AT_BRIDGE", "1", 1);
    // Xvfb has no GPU.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override {
    auto created = GtkWindowHost::create({dir.path(), false, VORN_WEB_EXTENSIONS}, dispatcher, pool, opener);
    ASSERT_TRUE(created);
    host = std::move(*created);
    ASSERT_TRUE(host->create(mainWindowSpec()));
    ASSERT_TRUE(waitFor([&] { return host->describe()["windows"]["main"]["loadFinishedUs"] != 0; }));
    view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel("Vorn"))));
    // Every state's "n", and every other event by name, in order of arrival.
    run("window.got = [];"
        "window.__VORN__.listen('tracker://state', (p) => window.got.push(p.n));"
        "window.__VORN__.listen('tracker://idle-return', () => window.got.push('idle-return'));");
  }

  json run(const std::string& script) {
    json answer;
    bool done = false;
    struct Box {
      json* answer;
      bool* done;
    } box{&answer, &done};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* result, gpointer data) {
          auto* b = static_cast<Box*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), result, nullptr);
          if (value != nullptr) {
            gchar* text = jsc_value_to_json(value, 0);
            *b->answer = text != nullptr ? json::parse(text, nullptr, false) : json();
            g_free(text);
            g_object_unref(value);
          }
          *b->done = true;
        },
        &box);
    EXPECT_TRUE(waitFor([&] { return done; }));
    return answer;
  }

  // What the page has received so far, after everything sent before this call.
  json received() {
    drain();
    return run("window.got");
  }

  void pushState(int n) { host->emit(kStateEvent, ordered_json{{"n", n}}); }

  static inline pid_t xvfb_ = -1;
  testing::TempDir dir;
  Dispatcher dispatcher;
  WorkerPool pool{1};
  GioLinkOpener opener;
  std::unique_ptr<GtkWindowHost> host;
  WebKitWebView* view = nullptr;
};

TEST_F(WindowEvents, AHiddenWindowGetsNoStateAndTheNewestFirstWhenShown) {
  pushState(1);
  pushState(2);
  EXPECT_EQ(received(), json::array({1, 2}));

  // Hidden, as closing it does while a tray can bring it back (without a tray, closing
  // minimises, the case below); the state pushes go on.
  host->hide("main");
  pushState(3);
  pushState(4);
  EXPECT_EQ(received(), json::array({1, 2}));
  EXPECT_EQ(host->describe()["windows"]["main"]["statesHeld"], 2);

  // Other events are not held back.
  host->emit("tracker://idle-return", ordered_json::object());
  pushState(5);
  EXPECT_EQ(received(), json::array({1, 2, "idle-return"}));

  // Shown from another thread, as a second launch or the tray does; the push that follows
  // comes after the held one.
  std::thread([&] {
    host->showMainWindow();
    pushState(6);
  }).join();
  EXPECT_EQ(received(), json::array({1, 2, "idle-return", 5, 6}));

  // Shown again with nothing held: nothing extra arrives.
  host->hide(kMainLabel);
  drain();
  host->showMainWindow();
  EXPECT_EQ(received(), json::array({1, 2, "idle-return", 5, 6}));
}

// The page's web process gives its free heap back a few seconds after the window goes out of
// sight (the extension answers the shell's request); on screen, nothing is asked.
TEST_F(WindowEvents, AHiddenPagesProcessIsAskedToTrimItsHeap) {
  host->hide(kMainLabel);
  ASSERT_TRUE(waitFor([&] { return host->describe()["pageTrims"] == 1; }));
  host->showMainWindow();
  host->hide(kMainLabel);
  host->showMainWindow();
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  waitFor([&] { return std::chrono::steady_clock::now() > later; });
  EXPECT_EQ(host->describe()["pageTrims"], 1);
}

TEST_F(WindowEvents, AMinimisedWindowIsTreatedAsHidden) {
  GtkWidget* window = toplevel("Vorn");
  auto setIconified = [&](bool iconified) {
    // What the window manager reports; Xvfb without one never minimises anything.
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
    event->window_state.new_window_state = iconified ? GDK_WINDOW_STATE_ICONIFIED : GdkWindowState{};
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, "window-state-event", event, &handled);
    gdk_event_free(event);
  };
  setIconified(true);
  pushState(1);
  pushState(2);
  EXPECT_EQ(received(), json::array());
  setIconified(false);
  pushState(3);
  EXPECT_EQ(received(), json::array({2, 3}));
}

TEST_F(WindowEvents, AWindowOnScreenIsSentOnlyStatesThatChangeWhatItShows) {
  run("window.clock = [];"
      "window.__VORN__.listen('tracker://state', (p) => window.clock.push([p.elapsedSeconds, p.online]));");
  auto running = [&](int elapsed, bool online) {
    host->emit(
        kStateEvent,
        ordered_json{
            {"status", "running"}, {"elapsedSeconds", elapsed}, {"todaySeconds", 100 + elapsed}, {"online", online}});
  };
  auto clock = [&] {
    drain();
    return run("window.clock");
  };
  running(0, true);
  // What the page counts itself within the same second, then a real change, then a count the
  // page cannot have reached.
  running(1, true);
  running(1, false);
  running(9, false);
  EXPECT_EQ(clock(), json::parse("[[0, true], [1, false], [9, false]]"));
  EXPECT_EQ(host->describe()["windows"]["main"]["statesPaced"], 1);

  // Back on screen, the newest held state arrives even when the page could have counted it.
  host->hide(kMainLabel);
  running(9, false);
  drain();
  host->showMainWindow();
  EXPECT_EQ(clock(), json::parse("[[0, true], [1, false], [9, false], [9, false]]"));
}

TEST_F(WindowEvents, AScreenshotWindowIsDestroyedNotHidden) {
  ASSERT_TRUE(host->create(toastWindowSpec(std::nullopt)));
  ASSERT_NE(toplevel("Vorn screenshot"), nullptr);

  // Closed by the user: gone, and its label free again at once.
  gtk_window_close(GTK_WINDOW(toplevel("Vorn screenshot")));
  drain();
  EXPECT_FALSE(host->exists(kToastLabel));
  ASSERT_TRUE(host->create(toastWindowSpec(std::nullopt)));

  // Closed by the core from a worker thread.
  std::thread([&] { host->destroy(kToastLabel); }).join();
  drain();
  EXPECT_FALSE(host->exists(kToastLabel));
  EXPECT_EQ(toplevel("Vorn screenshot"), nullptr);
  EXPECT_TRUE(host->describe()["windows"].contains("main"));
}

}  // namespace
}  // namespace vorn::shell
