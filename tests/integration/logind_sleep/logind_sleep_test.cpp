// PrepareForSleep through the real Linux back-end: a private dbus-daemon is the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS), and the test itself owns org.freedesktop.login1 on it.

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/logind_sleep_monitor.h"
#include "tests/unit/tracker/tracker_fixture.h"

namespace vorn::testing {
namespace {

// Drops the connection's reference when a Connection goes out of scope.
struct ConnectionUnref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// Runs the thread's default main context until `done` holds or a generous limit has passed.
bool pumpUntil(const std::function<bool()>& done) {
  // The limit runs on the steady clock, so a test that moves the fake wall clock does not shorten
  // or stretch it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Wakes the blocking iteration now and then, so the limit is looked at.
  const guint wake = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // The condition is checked before any iteration, so a condition that already holds returns
  // without blocking.
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < limit) {
    // This iteration blocks until a source fires. The 50 ms timeout bounds the block, so the limit
    // is checked regularly.
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  // Removing the timer keeps it from firing during later pumps of the same context.
  g_source_remove(wake);
  return met;
}

// A dbus-daemon of the test's own, ended with the fixture.
class PrivateBus {
 public:
  // The config makes a system-type bus that listens on a socket in `folder`, with a policy
  // allowing any user to own any name and to send or receive anything. Without that the test could
  // not take login1's name or emit signals as its owner.
  explicit PrivateBus(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>system</type>\n"
                             "  <listen>unix:dir="
                          << folder.string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    const std::string configArg = "--config-file=" + config.string();
    std::vector<gchar*> argv{const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(configArg.c_str()),
                             const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    // SEARCH_PATH finds dbus-daemon on PATH. DO_NOT_REAP_CHILD leaves the pid for the destructor's
    // waitpid.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      // If the spawn fails, pid_ stays 0 and address_ stays empty. SetUp stops on the non-empty
      // problem_.
      problem_ = error->message;
      g_error_free(error);
      return;
    }
    // The daemon prints its address as the first line of output. Reading up to the newline blocks
    // until it does, so the bus accepts clients once the constructor returns.
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
    if (address_.empty()) problem_ = "dbus-daemon printed no address";
  }
  // SIGTERM ends the --nofork daemon and waitpid reaps it, since spawning did not.
  // g_spawn_close_pid then releases the pid.
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& problem() const { return problem_; }

  // A further client of the bus.
  Connection connect() const {
    GError* error = nullptr;
    // The flags make this an authenticating client that registers with the bus as a message bus
    // connection.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The failure is reported but not fatal. The returned Connection is then null, which callers
    // assert against.
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return Connection(c);
  }

 private:
  GPid pid_ = 0;
  std::string address_;
  std::string problem_;
};

// Sends PrepareForSleep as logind does, then makes one round trip, so the bus has routed the
// signal before the caller goes on.
void prepareForSleep(GDBusConnection* from, bool sleeping) {
  GError* error = nullptr;
  // A null destination broadcasts the signal, as logind does.
  g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), &error);
  ASSERT_EQ(error, nullptr) << error->message;
  // GetId is answered by the bus itself. The bus handles one connection's messages in order, so
  // the reply arrives only after the signal has been routed.
  GVariant* reply =
      g_dbus_connection_call_sync(from, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
}

// Adds a private bus, a connection owning org.freedesktop.login1 that plays logind, and a
// LogindSleepMonitor opened against that bus.
class LogindSleepTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    bus = std::make_unique<PrivateBus>(dir.path());
    ASSERT_TRUE(bus->problem().empty()) << bus->problem();
    // This must come before LogindSleepMonitor::open, so the monitor takes the private bus for the
    // system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    logind = bus->connect();
    ASSERT_TRUE(logind);
    GError* error = nullptr;
    // The test's connection takes logind's well-known name, so signals it emits come from that
    // name's owner.
    GVariant* reply = g_dbus_connection_call_sync(
        logind.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u) << "the test's service is not the name's primary owner";
    // The monitor is opened only after the name has an owner. An empty unavailable() means it
    // reached the bus.
    monitor = LogindSleepMonitor::open();
    ASSERT_EQ(monitor->unavailable(), "");
  }

  // The monitor and then the logind connection are released before the bus is destroyed, which
  // kills the daemon. That way no client is left talking to a dead bus.
  void TearDown() override {
    monitor.reset();
    logind.reset();
    bus.reset();
  }

  std::unique_ptr<PrivateBus> bus;
  Connection logind;
  std::unique_ptr<LogindSleepMonitor> monitor;
};

// The sleep signals bracket two hours in which only the wall clock moves. With "discard" that span
// becomes an idle period from the last tick: a pause at 10:00:03 and a resume at the next tick.
// elapsedSeconds stays at the 3 ticks before sleep.
TEST_F(LogindSleepTest, ASleepSignalledByLogindIsAnIdlePeriodDiscarded) {
  Policy policy;
  policy.idleHandling = "discard";
  policy.appTrackingEnabled = false;
  loadConfigured(policy);
  start();
  ticks(3);  // 10:00:03
  clearOutbox();
  tracker->followSleep(*monitor);
  const std::string id = tracker->stateCopy().session->sessionId;

  prepareForSleep(logind.get(), true);
  // The suspend: the wall clock runs on, the monotonic clock stands still.
  clock.setWall(clock.now() + std::chrono::hours(2));
  prepareForSleep(logind.get(), false);
  // The monitor delivers through the default main context, so nothing arrives unless it is pumped.
  ASSERT_TRUE(pumpUntil([&] { return !eventsOf("idle.transition").empty(); })) << "no idle period after the wake";
  EXPECT_EQ(eventsOf("idle.transition")[0].dump(), ordered_json({{"trackingSessionId", id},
                                                                 {"isIdle", true},
                                                                 {"idleSince", "2025-01-01T10:00:03+00:00"},
                                                                 {"thresholdMinutes", 5}})
                                                       .dump());

  ticks(1);  // 12:00:04: the user is back
  EXPECT_EQ(types(),
            (std::vector<std::string>{"idle.transition", "idle.transition", "session.pause", "session.resume"}));
  EXPECT_EQ(eventsOf("session.pause")[0]["at"], "2025-01-01T10:00:03+00:00");
  EXPECT_EQ(eventsOf("session.resume")[0]["at"], "2025-01-01T12:00:04+00:00");
  // 3, not 3 plus two hours: the idle span was discarded.
  EXPECT_EQ(tracker->snapshot()["elapsedSeconds"], 3);
}

// An impostor connection sends sleeping=true and the name's owner sends false. Only the owner's
// false is heard, so the monitor filters on the sender that owns login1.
TEST_F(LogindSleepTest, OnlyTheOwnerOfLogindsNameIsBelieved) {
  std::vector<bool> heard;
  monitor->watch([&](bool sleeping) { heard.push_back(sleeping); });
  // A second client of the same bus, which does not own logind's name.
  Connection impostor = bus->connect();
  ASSERT_TRUE(impostor);
  prepareForSleep(impostor.get(), true);
  // Routed after the impostor's signal, so it arrives after it too.
  prepareForSleep(logind.get(), false);
  ASSERT_TRUE(pumpUntil([&] { return !heard.empty(); }));
  // Anything the impostor's signal could have queued has been dispatched by now.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(heard, std::vector<bool>{false});
}

// The address names a socket that was never created, so connecting fails. open() still returns a
// monitor that reports why and never calls its watcher.
TEST(LogindSleepWithoutBus, AMissingSystemBusGivesAMonitorThatStaysSilent) {
  TempDir dir;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
  auto monitor = LogindSleepMonitor::open();
  ASSERT_TRUE(monitor);
  EXPECT_NE(monitor->unavailable(), "");
  bool heard = false;
  monitor->watch([&](bool) { heard = true; });
  // Each pending source is dispatched without blocking, so any callback the monitor could have
  // queued has run before the check.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(heard);
}

}  // namespace
}  // namespace vorn::testing
