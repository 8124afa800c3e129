// Delivery of a 10,000-event backlog by the sync loop to a local HTTP server, and the floor:
// the same batches posted straight with the client, without the outbox.
//
// The loop's waits between passes (200 ms while more events wait) are not slept: they are
// added up from the waits the loop chooses and reported beside the working time, so the
// counters show events per second of work, events per second including the waits, and the
// share of the wall time the loop would spend waiting.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"

namespace vorn {
namespace {

constexpr int kEvents = 10'000;

class LocalServer {
 public:
  LocalServer() {
    server_.Post("/ingest/v1/events/batch", [](const httplib::Request& req, httplib::Response& res) {
      auto body = json::parse(req.body);
      json results = json::array();
      for (const auto& e : body["events"]) results.push_back({{"eventId", e["eventId"]}, {"status", "accepted"}});
      json answer = {
          {"data", {{"accepted", results.size()}, {"duplicates", 0}, {"rejected", 0}, {"results", results}}}};
      res.set_content(answer.dump(), "application/json");
    });
    server_.Get("/ingest/v1/policy", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":{}})", "application/json");
    });
    // Without it the answer's header and body wait on delayed ACKs (tens of ms per request).
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Just enough tracker for the loop: a configured device and no session.
class BenchTarget final : public SyncTarget {
 public:
  BenchTarget(Store& store, std::string url) : store_(store), creds_{DeviceConfig{url, "dev", "co", "mem"}, "key"} {}
  Store& store() override { return store_; }
  std::optional<DeviceCredentials> deviceConfig() override { return creds_; }
  std::optional<SessionSummary> sessionSummary() override { return std::nullopt; }
  void setOnline(bool, bool) override {}
  void setLastRejection(std::string) override {}
  void applyPolicy(const Policy&) override {}
  void markBlocked() override {}
  void endSessionByServer(const std::string&) override {}
  void applyRegistration(const DeviceConfig&, const std::string&, const Policy&) override {}
  void pushState() override {}

 private:
  Store& store_;
  DeviceCredentials creds_;
};

std::filesystem::path tempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
  return mkdtemp(tmpl.data());
}

void fill(Store& store) {
  for (int i = 0; i < kEvents; ++i) {
    auto id = store.append_event("activity.sample", ordered_json{{"sessionId", "s"}, {"activityPercent", i % 100}});
    if (!id) std::abort();
  }
}

void BM_SyncBacklog(benchmark::State& state) {
  const auto folder = tempFolder();
  auto store = std::move(Store::open(folder).value());
  LocalServer server;
  BenchTarget target(*store, server.url());
  IngestClient client;
  double waitedMs = 0;
  double workedS = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill(*store);
    Syncer syncer(target, client);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto wait = syncer.runOnce();
      ++passes;
      if (wait != kMoreWaitingWait) break;
      waitedMs += static_cast<double>(wait.count());
    }
    workedS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (store->outbox_count().value() != 0) state.SkipWithError("events left in the outbox");
  }
  const double events = static_cast<double>(kEvents) * static_cast<double>(state.iterations());
  const double waitedS = waitedMs / 1000.0;
  state.counters["events_per_s_working"] = events / workedS;
  state.counters["events_per_s_with_waits"] = events / (workedS + waitedS);
  state.counters["wait_share"] = waitedS / (workedS + waitedS);
  state.counters["work_share"] = workedS / (workedS + waitedS);
  state.counters["passes_per_backlog"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  store.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SyncBacklog)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: the same 100 batches of 100 events posted with the client, no outbox reads or deletes.
void BM_BatchPostFloor(benchmark::State& state) {
  LocalServer server;
  IngestClient client;
  const DeviceConfig config{server.url(), "dev", "co", "mem"};
  std::vector<OutboxEvent> batch;
  for (int i = 0; i < 100; ++i) {
    batch.push_back(OutboxEvent{uuidV4(), i + 1, "activity.sample", "2025-01-01T10:00:00+00:00",
                                ordered_json{{"sessionId", "s"}, {"activityPercent", i % 100}}});
  }
  const auto body = batchBody(batch);
  for (auto _ : state) {
    for (int b = 0; b < kEvents / 100; ++b) {
      auto data = client.ingest(HttpMethod::Post, config, "key", "/events/batch", &body);
      if (!data || !decodeAs<BatchResponse>(*data)) state.SkipWithError("batch failed");
    }
  }
  state.counters["events_per_s"] = benchmark::Counter(
      static_cast<double>(kEvents) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchPostFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
