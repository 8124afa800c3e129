// One running tick and one snapshot() with 10,000 events waiting in the outbox, against a
// real store and fake platform services (so platform queries cost nothing). Target: a running
// tick under 50 microseconds of CPU. Floors measured in the same run: the two row counts every
// snapshot makes, and one outbox append (every tenth tick appends a sample).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/store/store.h"
#include "core/tracker/tracker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_foreground_app.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/fake_window_host.h"

namespace {

using namespace vorn;
using namespace std::chrono_literals;

// Window host whose calls all do nothing: exists reports false, there is no primary monitor, and
// create and show succeed. Window work therefore adds nothing to tick or snapshot.
class NullWindowHost final : public WindowHost {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emitTo(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void showMainWindow() override {}
  void hide(std::string_view) override {}
  void destroy(std::string_view) override {}
  void setTrayTooltip(std::string) override {}
  bool exists(std::string_view) override { return false; }
  Status create(const WindowSpec&) override { return ok(); }
  Status show(std::string_view, bool) override { return ok(); }
  std::optional<MonitorGeometry> primaryMonitor() override { return std::nullopt; }
  Capability trayCapability() override { return {"test", CapabilityState::Ok, ""}; }
};

// Builds a database in a new temporary folder with the fake clock and random, saves a device
// config, and queues outboxEvents samples. Only then does it load a tracker over the same store
// and fakes.
struct Rig {
  explicit Rig(int outboxEvents) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    store = std::move(*Store::open(dir, clock, random));
    (void)store->save_record("config", DeviceConfig{"http://127.0.0.1", "d", "c", "m"}.toJson());
    for (int i = 0; i < outboxEvents; ++i) {
      (void)store->append_event("activity.sample", ordered_json{{"trackingSessionId", "x"}, {"sampleSeconds", 10}});
    }
    // The key provider always returns "key".
    tracker = std::move(
        *Tracker::load(TrackerDeps{*store, clock, random, input, foreground, notifier, windows, dir / "screenshots"},
                       [] { return Result<std::optional<std::string>>(std::optional<std::string>("key")); }));
    foreground.set("/usr/bin/editor", "Editor");
  }
  // The tracker, built over *store, is released first, then the store, then the folder holding the
  // database.
  ~Rig() {
    tracker.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  fake::FakeClock clock;
  fake::FakeRandom random;
  fake::FakeInputProbe input;
  fake::FakeForegroundApp foreground;
  fake::FakeNotifier notifier;
  NullWindowHost windows;
  std::unique_ptr<Store> store;
  std::shared_ptr<Tracker> tracker;
};

// The timer is started once. Each iteration moves the fake clock on by one second and the cursor
// by one step. Args 0 and 10000 compare an empty outbox with a full one.
void BM_RunningTick(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  (void)rig.tracker->startTimer("p", "Project", std::nullopt, std::nullopt);
  int i = 0;
  for (auto _ : state) {
    rig.clock.advance(1s);
    // i++ % 3 cycles x through 0, 1, 2, so the cursor position differs on every tick.
    rig.input.setCursor(std::make_pair(i++ % 3, 0));
    rig.tracker->tick();
  }
}
BENCHMARK(BM_RunningTick)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Snapshot(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  (void)rig.tracker->startTimer("p", "Project", std::nullopt, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(rig.tracker->snapshot());
}
BENCHMARK(BM_Snapshot)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The two counts alone, with no timer, at the same outbox sizes.
void BM_Floor_QueueCounts(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.store->outbox_count());
    benchmark::DoNotOptimize(rig.store->screenshot_count());
  }
}
BENCHMARK(BM_Floor_QueueCounts)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Floor_Append(benchmark::State& state) {
  // The outbox starts empty and grows by one row per iteration.
  Rig rig(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.store->append_event("activity.sample", ordered_json{{"trackingSessionId", "x"}}));
  }
}
BENCHMARK(BM_Floor_Append)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
