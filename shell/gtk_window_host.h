#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/dispatcher.h"
#include "platform/platform.h"
#include "shell/state_pacing.h"
#include "shell/web_page.h"

namespace vorn::shell {

class Tray;

inline constexpr const char* kScheme = "vorn";
inline constexpr const char* kPageUri = "vorn://app/index.html";

// Windows by label, each a GtkWindow holding a WebKitWebView that shows the app page, with the
// bridge (commands in, events out), the close rule and the link click rule. Closing the main
// window hides it; the screenshot windows are destroyed, since the next capture makes its own.
//
// A window that is hidden or minimised is not sent the state event (the tracker pushes one a
// second, and each costs its page a render nobody sees): the latest one is kept and delivered
// first when the window comes back on screen. A window on screen is sent only the states that
// change what its page shows (StatePacer): a running clock the page counts itself.
//
// A hidden main window keeps its page loaded, so nothing the page alone holds (a dialog left
// open, text typed and not sent) is lost.
//
// Threading: GTK and WebKit are touched on the main thread only. The fire-and-forget calls
// (emit, emitTo, showMainWindow, hide, setTrayTooltip) queue their work on the main loop and
// may be made from any thread, under any lock. The waiting calls (exists, create, show,
// primaryMonitor) run at once on the main thread and otherwise wait for the main loop.
// Event-loop commands run on the main thread inside the message callback, one at a time;
// background commands run on the task pool and their answers are handed back to the main loop.
class GtkWindowHost final : public WindowHost {
 public:
  struct Options {
    std::filesystem::path dataFolder;
    // Test builds: let WebKit's WebDriver drive the main view.
    bool automation = false;
    // The web processes' extension (web-extensions/ beside the program); none when empty or
    // missing, and then hidden pages keep their free heap.
    std::filesystem::path webExtensions;
  };

  // Main thread, after gtk_init. `dispatcher`, `pool` and `opener` outlive the host.
  // Settings for the web processes, given through the environment, which they inherit (from the
  // first create() on). A program the app launches must not inherit them (see GioLinkOpener).
  static const std::vector<std::pair<std::string, std::string>>& webProcessEnvironment();

  static Result<std::unique_ptr<GtkWindowHost>> create(const Options& options, const Dispatcher& dispatcher,
                                                       TaskRunner& pool, LinkOpener& opener);
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // Main thread.
  void setTray(Tray* tray) { tray_ = tray; }
  // Where the primary monitor is found when GDK names none (on Wayland it never does): the
  // monitor the capture back-end marks primary. Main thread, before any window asks.
  void setPrimaryMonitorFallback(Displays* displays) { fallbackDisplays_ = displays; }
  // The tray's reachability changed (Tray::Actions::changed).
  void trayChanged();
  GdkPixbuf* appIcon() const { return icon_; }
  // Window visibility, page load times and the tray, for test probes.
  ordered_json describe() const;

  void emit(std::string_view event, const ordered_json& payload) override;
  void emitTo(std::string_view label, std::string_view event, const ordered_json& payload) override;
  void showMainWindow() override;
  void hide(std::string_view label) override;
  void destroy(std::string_view label) override;
  void setTrayTooltip(std::string text) override;
  Capability trayCapability() override;
  bool exists(std::string_view label) override;
  Status create(const WindowSpec& spec) override;
  Status show(std::string_view label, bool focus) override;
  std::optional<MonitorGeometry> primaryMonitor() override;

 private:
  // An event's payload as the text sent, and for the state event also parsed, for pacing.
  struct State {
    ordered_json value;
    std::string text;
  };

  struct Window {
    GtkWindowHost* host = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    gint64 loadFinishedUs = 0;
    bool iconified = false;
    // The newest state event not delivered while the window was off screen.
    std::shared_ptr<const State> heldState;
    std::uint64_t statesHeld = 0;
    StatePacer pacer;
    std::uint64_t statesPaced = 0;
    // The page's trim, due a while after the window went out of sight.
    guint trimSource = 0;
  };

  GtkWindowHost(const Dispatcher& dispatcher, TaskRunner& pool, LinkOpener& opener)
      : dispatcher_(dispatcher), pool_(pool), opener_(opener), mainThread_(std::this_thread::get_id()) {}

  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }
  void post(std::function<void()> work);
  template <typename T>
  T waitFor(std::function<T()> work);

  Status createOnMain(const WindowSpec& spec);
  // Puts a web view showing the app page into the window.
  Status loadPage(Window& w);
  Window* find(std::string_view label);
  // Every window's page, or the one labelled `label`, is sent the event on the main loop.
  void queue(std::optional<std::string> label, std::string_view event, const ordered_json& payload);
  static void deliverState(Window& w, const std::shared_ptr<const State>& state);
  static void send(Window& w, const std::string& event, const std::string& payload);
  static bool onScreen(const Window& w);
  static void deliverHeld(Window& w);
  void destroyOnMain(const std::string& label);
  void showMain();
  bool trayReachable() const;

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onInvoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer window);
  static void onOpenLink(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window);
  static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer window);
  static void onShow(GtkWidget*, gpointer window);
  static void onHide(GtkWidget*, gpointer window);
  // Asks the web process to give its free heap back once the page out of sight has settled.
  void schedulePageTrim(Window& w);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer window);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer self);

  const Dispatcher& dispatcher_;
  TaskRunner& pool_;
  LinkOpener& opener_;
  std::thread::id mainThread_;
  bool automation_ = false;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  Tray* tray_ = nullptr;
  // Trims the web processes answered, for test probes; the requests end with the host.
  std::uint64_t pageTrims_ = 0;
  GCancellable* trims_ = g_cancellable_new();
  Displays* fallbackDisplays_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace vorn::shell
