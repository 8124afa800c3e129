// Vorn's entry point: assembles the shell, makes sure only one instance runs, shows the main
// window and runs the setup steps, then hands over to the GTK main loop. Nothing is torn down:
// the process ends through the tray's quit, an update restart or a failed start-up.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "commands/tray_tooltip.h"
#include "core/store/store.h"
#include "platform/linux/gio_link_opener.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/worker_pool.h"
#include "shell/data_folder.h"
#include "shell/gtk_window_host.h"
#include "shell/single_instance.h"
#include "shell/standin_core.h"
#include "shell/tray.h"

namespace {

// Background loops are abandoned on exit, so no destructor runs: every state change is
// already in the store.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
  _exit(status);
}

[[noreturn]] void failStartup(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  exitNow(1);
}

[[noreturn]] void failShell(std::string_view message) {
  std::fprintf(stderr, "error while running Vorn: %.*s\n", static_cast<int>(message.size()), message.data());
  exitNow(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  using namespace vorn::shell;

  // No command-line argument is read, with one exception in test builds: "--automation"
  // lets WebKit's WebDriver drive the main window.
  bool automation = false;
#if defined(VORN_AUTOMATION)
  automation = argc == 2 && std::string_view(argv[1]) == "--automation";
#else
  (void)argc;
  (void)argv;
#endif

  // The facilities, in order: updater, single instance, notifications, link opener.
  // TODO(lead): the updater (release-manifest address and signing key) is configured here.
  SingleInstance::Role role = SingleInstance::Role::Primary;
  auto instance = SingleInstance::acquire(kAppId, role);
  if (!instance) failShell(instance.error().message());
  if (role == SingleInstance::Role::Secondary) return 0;

  g_set_prgname("vorn");
  g_set_application_name("Vorn");
  if (!gtk_init_check(nullptr, nullptr)) failShell("cannot open the display");

  LibnotifyNotifier notifier;
  GioLinkOpener opener;
  WorkerPool pool(4);
  Dispatcher dispatcher;

  // Resolving the path touches nothing; WebKit keeps the page's local storage (the sign-in
  // session) below it. Creating the folder is the first setup step.
  auto dataFolder = resolveDataFolder();
  if (!dataFolder) failStartup(dataFolder.error().message());

  GtkWindowHost::Options options;
  options.dataFolder = *dataFolder;
  options.automation = automation;
  auto host = GtkWindowHost::create(options, dispatcher, pool, opener);
  if (!host) failShell(host.error().message());
  GtkWindowHost& windows = **host;
  TrayTooltip trayTooltip(windows);

  // The sync loop's wake signal; set once the Syncer exists.
  std::function<void()> wakeSync;
  registerCommands(dispatcher, {windows, opener, [&wakeSync] {
                                  if (wakeSync) wakeSync();
                                }});

  std::function<std::string()> probe;
#if defined(VORN_TEST_HOOKS)
  probe = [&windows] { return windows.describe().dump(); };
#endif
  (*instance)->listen([&windows] { windows.showMainWindow(); }, probe);

  if (Status shown = windows.create(mainWindowSpec()); !shown) failShell(shown.error().message());

  // Setup steps. They run before the main loop, so no command is dispatched until they end.
  if (Status created = createDataFolder(*dataFolder); !created) failStartup(created.error().message());
  auto store = Store::open(*dataFolder);
  if (!store) failStartup(store.error().message());

  // ---- Wiring of the core (TODO(lead)) ------------------------------------------------
  // Replace the stand-in below with, in this order:
  //  3. Tracker from the store (config + device key, policy, preferences, today, screenshot
  //     folder `*dataFolder / "screenshots"`), then recoverSession(); any failure:
  //     failStartup(error.message()). The Tracker gets `windows` (WindowHost), `notifier`
  //     and `pool`; its pushState() calls `trayTooltip.refreshTray(snapshot)` before
  //     `windows.emit("tracker://state", snapshot)`.
  //  4-5. IngestClient, Syncer; set `wakeSync = [&syncer] { syncer.wake(); }`.
  //  6. dispatcher.setHandler(...) for the commands that still answer "not available yet".
  //  7. The tray below, with `stop` = tracker.stopSession("user") (result ignored).
  //  8-9. Spawn the sync loop, then the tracker loop, on `pool`.
  auto standin = std::make_unique<StandinCore>(windows, trayTooltip);
  standin->installHandlers(dispatcher);
  std::function<void()> stopTimer = [&standin] { standin->stopSession("user"); };
  // ----------------------------------------------------------------------------------------

  auto tray =
      Tray::create(windows.appIcon(),
                   {.open = [&windows] { windows.showMainWindow(); }, .stop = stopTimer, .quit = [] { exitNow(0); }});
  if (!tray) failStartup(tray.error().message());
  windows.setTray(tray->get());

  standin->startLoop();  // TODO(lead): the two loops start here instead.

  (void)notifier;
  gtk_main();
  return 0;
}
