// Vorn's entry point: assembles the shell, makes sure only one instance runs, shows the main
// window and runs the setup steps, then hands over to the GTK main loop. Nothing is torn down:
// the process ends through the tray's quit, an update restart or a failed start-up.

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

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
#include "core/update/restart.h"
#include "core/update/update_commands.h"
#include "core/update/updater.h"
#include "core/update/watchdog.h"
#include "platform/linux/gio_link_opener.h"
#include "platform/linux/logind_sleep_monitor.h"
#include "platform/worker_pool.h"
#include "shell/command_line.h"
#include "shell/data_folder.h"
#include "shell/gtk_window_host.h"
#include "shell/platform_services.h"
#include "shell/single_instance.h"
#include "shell/start_at_login.h"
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

#if defined(VORN_TEST_HOOKS)
// Test builds only: VORN_TEST_SCREENSHOT_OFFSETS="5,15,25" makes the first draws of a
// screenshot time within a block return these offsets, in order, so an end-to-end test can
// pick moments a few seconds ahead. The rules stay the tracker's: an offset must lie in the
// block's range, and one already past when the block's times are drawn is lost.
class ChosenOffsetsRandom final : public vorn::Random {
 public:
  static constexpr std::int64_t kFirst = 5;
  static constexpr std::int64_t kLast = 594;

  explicit ChosenOffsetsRandom(std::vector<std::int64_t> offsets) : offsets_(std::move(offsets)) {}

  static std::optional<std::vector<std::int64_t>> parse(std::string_view text) {
    std::vector<std::int64_t> out;
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view item = text.substr(0, comma);
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
      if (ec != std::errc() || end != item.data() + item.size() || value < kFirst || value > kLast) {
        return std::nullopt;
      }
      out.push_back(value);
      text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return out;
  }

  void fill(std::span<std::uint8_t> out) override { vorn::SystemRandom::instance().fill(out); }
  std::int64_t uniform(std::int64_t lo, std::int64_t hi) override {
    {
      std::lock_guard lock(mutex_);
      if (lo == kFirst && hi == kLast && next_ < offsets_.size()) return offsets_[next_++];
    }
    return Random::uniform(lo, hi);
  }

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> offsets_;
  std::size_t next_ = 0;
};
#endif

#if defined(VORN_AUTOMATION)
constexpr bool kAutomationBuild = true;
#else
constexpr bool kAutomationBuild = false;
#endif

[[noreturn]] void failShell(std::string_view message) {
  std::fprintf(stderr, "error while running Vorn: %.*s\n", static_cast<int>(message.size()), message.data());
  exitNow(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorn;
  using namespace vorn::shell;

  // Right after an update's restart, the previous program watches the new one from a process of
  // its own; both are this executable.
  if (update::isWatchdogInvocation(argc, argv)) return update::runWatchdog(argc, argv);

#if defined(__GLIBC__)
  // glibc gives every thread that allocates an arena of its own, up to eight per core, each
  // keeping what it freed. Here a dozen threads (GTK's, WebKit's, the pool, the loops) allocate
  // little and rarely; two arenas serve them without contention worth the memory.
  mallopt(M_ARENA_MAX, 2);
#endif

  // --version and --help are answered, and anything else refused, before the display, the data
  // folder or the database is touched. Test builds also take "--automation", which lets
  // WebKit's WebDriver drive the main window.
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const CommandLine commandLine = parseCommandLine(args, kAutomationBuild);
  if (commandLine.exitStatus) {
    std::fputs(commandLine.out.c_str(), stdout);
    std::fputs(commandLine.err.c_str(), stderr);
    return *commandLine.exitStatus;
  }
  const bool automation = commandLine.automation;
  update::StartupHealth updateHealth = update::StartupHealth::fromEnvironment();

  // The facilities, in order: updater, single instance, notifications, link opener.
  const UpdaterConfig updater = builtInUpdaterConfig();
  SingleInstance::Role role = SingleInstance::Role::Primary;
  auto instance = SingleInstance::acquire(kAppId, role);
  if (!instance) failShell(instance.error().message());
  if (role == SingleInstance::Role::Secondary) return 0;

  g_set_prgname("vorn");
  g_set_application_name("Vorn");
  if (!gtk_init_check(nullptr, nullptr)) failShell("cannot open the display");

  // The platform services, notifications among them, each chosen by what this session offers.
  PlatformServices services = choosePlatformServices(SessionInfo::fromEnvironment());
  Notifier& notifier = *services.notifier;
  CredentialStore& credentials = *services.credentials;
  GioLinkOpener opener(GtkWindowHost::webProcessEnvironment());
  WorkerPool pool(4);
  Dispatcher dispatcher;

  // WebKit keeps the page's local storage (the sign-in session) below the data folder, in
  // folders it creates with its own modes as the window is made; the owner-only data folder
  // comes first so they are never reachable by other accounts.
  auto dataFolder = resolveDataFolder();
  if (!dataFolder) failStartup(dataFolder.error().message());
  // The data folder's lock comes before anything in the folder is opened (WebKit's storage,
  // then the database): a second program that the single-instance check could not see, because
  // it was started with another runtime folder, ends here instead of closing this one's session.
  if (Status created = createDataFolder(*dataFolder); !created) failStartup(created.error().message());
  auto dataFolderLock = DataFolderLock::acquire(*dataFolder);
  if (!dataFolderLock) failStartup(dataFolderLock.error().message());

  GtkWindowHost::Options options;
  options.dataFolder = *dataFolder;
  if (const auto program = currentExecutable(); !program.empty()) {
    options.webExtensions = program.parent_path() / "web-extensions";
  }
  options.automation = automation;
  auto host = GtkWindowHost::create(options, dispatcher, pool, opener);
  if (!host) failShell(host.error().message());
  GtkWindowHost& windows = **host;

  std::function<std::string()> probe;
  std::function<std::string(std::string_view)> call;
#if defined(VORN_TEST_HOOKS)
  probe = [&windows] { return windows.describe().dump(); };
  // A command as the page sends it, {"command", "args"}, run on the main loop and answered with
  // the page's reply envelope: lets the benchmarks drive the app with no WebDriver session, which
  // would stay in the app's processes and be measured with them.
  call = [&dispatcher](std::string_view text) {
    const auto call = commandCall(json::parse(text, nullptr, false));
    const Reply reply = call ? dispatcher.call(call->name, call->args) : Reply::refused(kNoCommandName);
    return reply.envelope().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  };
#endif
  (*instance)->listen([&windows] { windows.showMainWindow(); }, probe, call);

  if (Status shown = windows.create(mainWindowSpec()); !shown) failShell(shown.error().message());

  // Setup steps. They run before the main loop, so no command is dispatched until they end.
  auto store = Store::open(*dataFolder);
  if (!store) failStartup(store.error().message());

  // The tracker, from what is stored; a session left by an earlier run is closed here.
  const std::filesystem::path screenshotsFolder = *dataFolder / "screenshots";
  Random* trackerRandom = &SystemRandom::instance();
#if defined(VORN_TEST_HOOKS)
  std::unique_ptr<Random> chosenOffsets;
  if (const char* text = std::getenv("VORN_TEST_SCREENSHOT_OFFSETS")) {
    auto offsets = ChosenOffsetsRandom::parse(text);
    if (!offsets) failStartup("VORN_TEST_SCREENSHOT_OFFSETS: expected offsets 5..594 separated by commas");
    chosenOffsets = std::make_unique<ChosenOffsetsRandom>(std::move(*offsets));
    trackerRandom = chosenOffsets.get();
  }
#endif
  TrackerDeps deps{**store, SystemClock::instance(), *trackerRandom, *services.input, *services.foreground, notifier,
                   windows, screenshotsFolder};
  auto tracker = Tracker::load(deps, [&credentials] { return get_device_key(credentials); });
  if (!tracker) failStartup(tracker.error().message());

  // A machine that sleeps with a timer running is not being worked on: logind tells when it
  // suspends (a system without it on the bus stays silent, and the tracker's own check of the
  // clocks remains).
  auto sleepMonitor = LogindSleepMonitor::open();
  (*tracker)->followSleep(*sleepMonitor);

  Displays& displays = *services.displays;
  windows.setPrimaryMonitorFallback(&displays);
  ScreenshotService screenshots(**store, displays, windows, notifier, SystemClock::instance(), SystemRandom::instance(),
                                pool, **tracker, screenshotsFolder);
  // Before the loops start, so no capture or review is under way.
  screenshots.sweepFolder();
  (*tracker)->setCaptureStarter([&pool, &screenshots](CaptureJob job) {
    pool.post([&screenshots, job = std::move(job)] { screenshots.capture(job); });
  });
  (*tracker)->setScreenshotCapability([&screenshots] { return screenshots.captureCapability(); });

  // The login entry follows the stored choice and names the program running now; a failure
  // here only leaves the entry as it was.
  auto autostartEntry = StartAtLogin::entryPath();
  StartAtLogin startAtLogin(**store, autostartEntry ? *autostartEntry : std::filesystem::path(), currentExecutable());
  if (Status applied = startAtLogin.apply(); !applied) {
    std::fprintf(stderr, "Vorn: start at login: %s\n", applied.error().message().c_str());
  }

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
                         updater,
                         currentExecutable(),
                         [](const InstalledUpdate& installed) -> AppError { return restartIntoUpdate(installed); },
                         [&syncer](std::chrono::milliseconds limit) { return syncer.deliverNow(limit); },
                         startAtLogin};
  registerCommands(dispatcher, context);

  std::function<void()> stopTimer = [&tracker] { (void)(*tracker)->stopSession("user"); };
  auto tray = Tray::create(windows.appIcon(), {.open = [&windows] { windows.showMainWindow(); },
                                               .stop = stopTimer,
                                               .quit = [] { exitNow(0); },
                                               .changed = [&windows] { windows.trayChanged(); }});
  if (!tray) failStartup(tray.error().message());
  windows.setTray(tray->get());

  // The sync loop, then the tracker loop. Neither ever ends; both are abandoned at exit.
  std::thread([&syncer] { syncer.run(); }).detach();
  TrackerLoop trackerLoop(SystemClock::instance(), *tracker);
  trackerLoop.start();

  // Start-up is complete once the main loop turns: an updated program reports its healthy start
  // then, and its previous version is discarded.
  if (updateHealth.pending()) {
    g_idle_add(
        [](gpointer health) -> gboolean {
          static_cast<update::StartupHealth*>(health)->confirm();
          return G_SOURCE_REMOVE;
        },
        &updateHealth);
  }

  gtk_main();
  return 0;
}
