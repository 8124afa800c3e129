/*
 * Shared setup for the syncer tests. A real Store in a temporary folder backs a FakeSyncTarget,
 * which supplies the Syncer with config and device key. The real IngestClient talks to a
 * ScriptedServer that has default routes for policy and batches. Tests append events, call runOnce
 * by hand, and then compare the server's recorded requests with the target's counters.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ingest/ingest_client.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_random.h"
#include "tests/integration/ingest/fake_sync_target.h"
#include "tests/integration/ingest/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {

// Tests compare this key with the Authorization header sent by the client.
constexpr const char* kDeviceKey = "dk_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Answers every event of a batch with `status` (accepted unless told otherwise).
inline Reply acceptAll(const Recorded& request) {
  // Echoes each event's eventId with status "accepted". The accepted count equals the number of
  // results, for example 100 for a full batch. duplicates and rejected are always 0.
  auto body = nlohmann::json::parse(request.body);
  nlohmann::json results = nlohmann::json::array();
  for (const auto& e : body["events"]) results.push_back({{"eventId", e["eventId"]}, {"status", "accepted"}});
  return dataReply({{"accepted", results.size()}, {"duplicates", 0}, {"rejected", 0}, {"results", results}});
}

// A real Store in a temp folder, a recording tracker, a scripted server, the real client and
// a Syncer on a hand-driven clock.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store draws from its own generator, so uniform values a test queues on random_ reach
    // only the Syncer.
    auto opened = Store::open(dir_.path(), clock_, storeRandom_);
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
    target_ = std::make_unique<FakeSyncTarget>(*store_);
    // The base URL ends in "/", yet the routes are registered as "/ingest/v1/...". Requests match
    // only if the client joins the two without a double slash.
    target_->config = DeviceConfig{server_.url() + "/", "dev-1", "co-1", "mem-1"};
    target_->deviceKey = kDeviceKey;
    server_.on("GET", "/ingest/v1/policy", dataReply(nlohmann::json::object()));
    server_.on("POST", "/ingest/v1/events/batch", acceptAll);
    // The Syncer is built last, after the target holds its config and key and the default routes
    // exist.
    syncer_ = std::make_unique<Syncer>(*target_, client_, clock_, random_);
  }

  void appendEvents(int n, const std::string& type = "activity.sample") {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(store_->append_event(type, ordered_json{{"i", i}}));
  }
  std::int64_t queued() { return store_->outbox_count().value(); }

  // One entry per batch request, in the order the server received them, each the length of its
  // "events" array.
  std::vector<std::size_t> batchSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : server_.requestsTo("/ingest/v1/events/batch"))
      sizes.push_back(nlohmann::json::parse(r.body)["events"].size());
    return sizes;
  }

  TempDir dir_;
  fake::FakeClock clock_;
  fake::FakeRandom storeRandom_{7};
  fake::FakeRandom random_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<FakeSyncTarget> target_;
  ScriptedServer server_;
  IngestClient client_;
  std::unique_ptr<Syncer> syncer_;
};

}  // namespace vorn::testing
