// The core under the crash driver: a real Store in --data and a real Tracker driven through
// timer sessions (start, running ticks with the alive mark, pause, resume, an idle period
// discarded on return, then a stop, or an end by the server), with a Syncer pass against the
// real server after every transition. Killed at any moment, a restart with the same arguments
// recovers the session left open, as start-up does, and carries on with the next session.
//
// Time is a fake clock kept in --data/harness.json and moved forward only after it has been
// saved there, so a restart never sees an instant earlier than one already stored.
//
// Exits 0 when --sessions sessions have been begun and ended and every event is delivered,
// 2 on bad arguments, 3 when the server keeps failing, 4 on a local failure.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/instant.h"
#include "core/base/random.h"
#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"
#include "core/tracker/tracker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_foreground_app.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_window_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorn::ordered_json;

// 2025-01-01T01:00:00Z: a day's worth of sessions fits before midnight.
constexpr std::int64_t kFirstSecond = 1'735'693'200;

[[noreturn]] void die(int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(code);
}

// The harness's own progress: the fake time and how many sessions were begun.
class Progress {
 public:
  explicit Progress(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parsed = vorn::parseJson(text); parsed && parsed->is_object()) {
      seconds_ = parsed->value("clock", kFirstSecond);
      begun_ = parsed->value("begun", 0);
    }
    clock.setWall(vorn::Instant{std::chrono::seconds{seconds_}});
  }

  // Saved before the clock moves, so nothing stored can be later than a restart's time.
  void advance(std::int64_t seconds) {
    seconds_ += seconds;
    save();
    clock.advance(std::chrono::seconds{seconds});
  }
  void beginSession() {
    ++begun_;
    save();
  }
  int begun() const { return begun_; }

  vorn::fake::FakeClock clock{vorn::Instant{std::chrono::seconds{kFirstSecond}}};

 private:
  void save() {
    const fs::path tmp = file_.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << ordered_json{{"clock", seconds_}, {"begun", begun_}}.dump();
      if (!out.flush()) die(4, "cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, file_, ec);
    if (ec) die(4, "cannot replace " + file_.string() + ": " + ec.message());
  }

  fs::path file_;
  std::int64_t seconds_ = kFirstSecond;
  int begun_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* need : {"--data", "--api", "--device-id", "--company-id", "--member-id", "--key",
                           "--other-device-id", "--other-key", "--sessions"}) {
    if (!opt.count(need)) die(2, std::string("missing ") + need);
  }
  const int sessions = std::atoi(opt["--sessions"].c_str());
  if (sessions < 1) die(2, "--sessions must be at least 1");

  const fs::path folder = opt["--data"];
  std::error_code ec;
  fs::create_directories(folder, ec);
  Progress progress(folder / "harness.json");
  vorn::fake::FakeInputProbe input;
  vorn::fake::FakeForegroundApp foreground;
  vorn::fake::FakeNotifier notifier;
  vorn::fake::FakeWindowHost windows;
  vorn::Random& random = vorn::SystemRandom::instance();

  auto opened = vorn::Store::open(folder, progress.clock, random);
  if (!opened) die(4, "store: " + opened.error().message());
  vorn::Store& store = **opened;
  const vorn::DeviceConfig config{opt["--api"], opt["--device-id"], opt["--company-id"], opt["--member-id"]};
  if (!store.save_record("config", config.toJson())) die(4, "cannot store the configuration");
  // The member's policy at the server says the same; the heartbeat's copy replaces this one.
  vorn::Policy policy;
  policy.idleThresholdMinutes = 1;
  policy.idleHandling = "discard";
  policy.appTrackingEnabled = false;
  if (!store.save_record("policy", policy.toJson())) die(4, "cannot store the policy");

  // Start-up: builds the tracker and recovers a session left open by a killed run.
  auto loaded = vorn::Tracker::load(
      vorn::TrackerDeps{store, progress.clock, random, input, foreground, notifier, windows, folder / "screenshots"},
      [&] { return vorn::Result<std::optional<std::string>>(opt["--key"]); });
  if (!loaded) die(4, "start-up: " + loaded.error().message());
  vorn::Tracker& tracker = **loaded;

  vorn::ClientSettings settings;
  settings.timeout = std::chrono::seconds(10);
  vorn::IngestClient client(settings);
  vorn::Syncer syncer(tracker, client, progress.clock, random);

  int failures = 0;
  auto pass = [&] {
    if (auto done = syncer.sync_pass(); !done) {
      std::fprintf(stderr, "pass: %s\n", done.error().message().c_str());
      if (++failures > 20) die(3, "the server keeps failing");
      return false;
    }
    failures = 0;
    return true;
  };
  auto drain = [&] {
    for (;;) {
      if (pass() && store.outbox_count().value_or(1) == 0) return;
    }
  };
  auto step = [&](const char* what, const vorn::Status& status) {
    if (!status) die(4, std::string(what) + ": " + status.error().message());
    pass();
  };
  // Ticks are not followed by a pass of their own: the next transition's pass sends their
  // events, and each request to the server costs far more than a tick.
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      progress.advance(1);
      tracker.tick();
    }
  };

  while (progress.begun() < sessions) {
    const int k = progress.begun();
    progress.beginSession();
    progress.advance(1);
    auto started = tracker.startTimer("p1", "Project", std::nullopt, std::nullopt);
    if (!started) die(4, "start: " + started.error().message());
    const std::string id = tracker.sessionSummary()->sessionId;
    pass();
    ticks(35);  // an alive mark and three activity samples
    progress.advance(1);
    step("pause", tracker.pauseTimer());
    progress.advance(100);
    step("resume", tracker.resumeTimer());
    ticks(65);
    input.setIdleSeconds(60);  // idle past the one-minute threshold ...
    ticks(1);
    input.setIdleSeconds(0);  // ... and back: the policy discards the idle minute
    ticks(1);
    pass();
    ticks(5);
    progress.advance(1);
    if (k % 3 != 2) {
      step("stop", tracker.stopSession("user"));
      continue;
    }
    // Ended by the server: the member stops the paused session elsewhere (here, from a second
    // device), and the next heartbeat answers "stopped".
    step("pause", tracker.pauseTimer());
    drain();
    const vorn::DeviceConfig other{opt["--api"], opt["--other-device-id"], opt["--company-id"], opt["--member-id"]};
    const vorn::OutboxEvent stop{
        vorn::uuidV4(random), 1, "session.stop", vorn::formatOffset(progress.clock.now()),
        ordered_json{{"trackingSessionId", id}, {"at", vorn::formatOffset(progress.clock.now())}, {"reason", "user"}}};
    const auto body = vorn::batchBody({stop});
    if (auto sent = client.ingest(vorn::HttpMethod::Post, other, opt["--other-key"], "/events/batch", &body); !sent) {
      die(3, "the second device's stop: " + sent.error().message());
    }
    for (int tries = 0; tracker.sessionSummary(); ++tries) {
      if (tries > 20) die(4, "the server never ended the session");
      progress.advance(50);  // the heartbeat is due
      pass();
    }
  }
  drain();
  return 0;
}
