// Vorn for Windows: makes sure only one instance runs, opens the database, shows the page in a
// WebView2 window (or, without the runtime, a window that says how to get it), puts its icon
// in the notification area and runs the message loop. Nothing is torn down: the process ends
// through the icon's "Quit Vorn", an update or a failed start.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.h"
#include "commands/dispatcher.h"
#include "core/ingest/device_key.h"
#include "core/ingest/ingest_client.h"
#include "core/ingest/registration.h"
#include "core/screenshots/screenshot_service.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"
#include "core/tracker/tracker.h"
#include "core/tracker/tracker_loop.h"
#include "core/update/restart_windows.h"
#include "core/update/update_commands.h"
#include "core/update/updater.h"
#include "platform/windows/balloon_notifier.h"
#include "platform/windows/credential_manager.h"
#include "platform/windows/data_folder.h"
#include "platform/windows/gdi_displays.h"
#include "platform/windows/shell_link_opener.h"
#include "platform/windows/wide.h"
#include "platform/windows/win_foreground.h"
#include "platform/windows/win_input.h"
#include "platform/worker_pool.h"
#include "shell/command_line.h"
#include "shell/web_page.h"
#include "shell/windows/app_window.h"
#include "shell/windows/instance_lock.h"
#include "shell/windows/notification_icon.h"
#include "shell/windows/run_key_start_at_login.h"
#include "shell/windows/win_window_host.h"

namespace {

// Background loops are abandoned on exit, so no destructor runs: every state change is
// already in the store.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

// A GUI program has no console for its errors: they go to standard error (seen when started
// from a terminal or a test) and to a message box.
[[noreturn]] void failStartup(std::string_view message) {
  std::fprintf(stderr, "error while running Vorn: %.*s\n", static_cast<int>(message.size()), message.data());
  const std::wstring text = vorn::win::toWide(std::string("Vorn cannot start: ") + std::string(message));
  MessageBoxW(nullptr, text.c_str(), L"Vorn", MB_OK | MB_ICONERROR);
  exitNow(1);
}

HICON loadIcon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  using namespace vorn::shell;

  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const CommandLine commandLine = parseCommandLine(args, false);
  if (commandLine.exitStatus) {
    std::fputs(commandLine.out.c_str(), stdout);
    std::fputs(commandLine.err.c_str(), stderr);
    return *commandLine.exitStatus;
  }
  const std::filesystem::path executable = currentExecutable();
  // A program started by an update says so, and waits for the previous one to end.
  update::reportUpdatedStart(executable);

  // The web view and the shell's own objects are apartment-threaded COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  InstanceLock::Role role = InstanceLock::Role::Primary;
  auto instance = InstanceLock::acquire(role);
  if (!instance) failStartup(instance.error().message());
  if (role == InstanceLock::Role::Secondary) return 0;

  AppWindow app;
  std::string appError;
  if (AppWindow::create(app, &appError) == nullptr) failStartup(appError);

  auto dataFolder = win::dataFolder();
  if (!dataFolder) failStartup(dataFolder.error().message());
  std::error_code ec;
  std::filesystem::create_directories(*dataFolder, ec);
  if (ec) failStartup(fmt::format("the data folder {} cannot be made: {}", dataFolder->string(), ec.message()));
  auto store = Store::open(*dataFolder);
  if (!store) failStartup(store.error().message());

  win::WinInputProbe input;
  win::WinForegroundApp foreground;
  win::GdiDisplays displays;
  win::CredentialManagerStore credentials;
  win::BalloonNotifier notifier;
  win::ShellLinkOpener opener;
  WorkerPool pool(4);
  Dispatcher dispatcher;

  // Without the runtime no page can be shown; the core runs all the same, from the icon.
  std::string noRuntime;
  const bool webView = webView2RuntimeVersion(&noRuntime).has_value();
  if (!webView) std::fprintf(stderr, "Vorn: %s\n", noRuntime.c_str());
  const HICON bigIcon = loadIcon(GetSystemMetrics(SM_CXICON));
  WinWindowHost windows({*dataFolder, bigIcon, webView}, app, dispatcher, pool, opener);
  if (webView) {
    if (Status shown = windows.create(mainWindowSpec()); !shown) failStartup(shown.error().message());
  } else {
    windows.showMainWindow();
  }

  const std::filesystem::path screenshotsFolder = *dataFolder / "screenshots";
  TrackerDeps deps{**store, SystemClock::instance(), SystemRandom::instance(), input, foreground, notifier,
                   windows, screenshotsFolder};
  auto tracker = Tracker::load(deps, [&credentials] { return get_device_key(credentials); });
  if (!tracker) failStartup(tracker.error().message());

  ScreenshotService screenshots(**store, displays, windows, notifier, SystemClock::instance(), SystemRandom::instance(),
                                pool, **tracker, screenshotsFolder);
  screenshots.sweepFolder();
  (*tracker)->setCaptureStarter([&pool, &screenshots](CaptureJob job) {
    pool.post([&screenshots, job = std::move(job)] { screenshots.capture(job); });
  });
  (*tracker)->setScreenshotCapability([&screenshots] { return screenshots.captureCapability(); });

  RunKeyStartAtLogin startAtLogin(**store, executable);
  if (Status applied = startAtLogin.apply(); !applied) {
    std::fprintf(stderr, "Vorn: start at login: %s\n", applied.error().message().c_str());
  }

  NotificationIcon tray(app.hwnd(), loadIcon(GetSystemMetrics(SM_CXSMICON)));
  // Refused only while Explorer has not started; TaskbarCreated brings the icon then.
  tray.add();
  windows.setTray(&tray);

  IngestClient client;
  Syncer syncer(**tracker, client);
  (*tracker)->setWaker([&syncer] { syncer.wake(); });

  CommandContext context{windows,
                         opener,
                         **tracker,
                         screenshots,
                         [&syncer] { syncer.wake(); },
                         deviceRegistration(credentials, **tracker, [&syncer] { syncer.wake(); }),
                         [&credentials] { return delete_device_key(credentials); },
                         builtInUpdaterConfig(),
                         executable,
                         [&tray, &app](const InstalledUpdate& installed) -> AppError {
                           Status started = update::startUpdated(installed);
                           if (!started) return started.error();
                           // The new program runs and waits for this one to end; its icon replaces this one's.
                           app.waitFor<bool>([&tray] {
                             tray.remove();
                             return true;
                           });
                           exitNow(0);
                         },
                         [&syncer](std::chrono::milliseconds limit) { return syncer.deliverNow(limit); },
                         startAtLogin};
  registerCommands(dispatcher, context);

  app.setHandlers(AppWindow::Handlers{
      .showMain = [&windows] { windows.showMainWindow(); },
      .menuCommand =
          [&](UINT command) {
            if (command == kOpenCommand) windows.showMainWindow();
            if (command == kStopCommand) (void)(*tracker)->stopSession("user");
            if (command == kQuitCommand) {
              tray.remove();
              exitNow(0);
            }
          },
      .trayEvent =
          [&](LPARAM event, WPARAM anchor) {
            if (tray.onEvent(event, anchor)) windows.showMainWindow();
          },
      .taskbarCreated = [&tray] { tray.readd(); },
      .probe = [&]() -> LRESULT {
        LRESULT bits = kProbeStoreOpen;
        if (tray.added()) bits |= kProbeTrayIcon;
        if (windows.runtimeMissingShown()) bits |= kProbeRuntimeMissingShown;
        if (windows.hasWindow(kMainLabel)) bits |= kProbeMainWindow;
        return bits;
      },
  });

  // The sync loop, then the tracker loop. Neither ever ends; both are abandoned at exit.
  std::thread([&syncer] { syncer.run(); }).detach();
  TrackerLoop trackerLoop(SystemClock::instance(), *tracker);
  trackerLoop.start();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  exitNow(0);
}
