// A real Syncer, store and client against the real backend while it answers errors, rate
// limits, drops connections or answers after the client has given up: nothing is lost, nothing
// is stored twice, the waits follow the backoff table and the online flag follows reachability.
#include <map>
#include <set>

#include "core/ingest/ingest_client.h"
#include "core/store/store.h"
#include "core/sync/syncer.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_random.h"
#include "tests/integration/devserver/devserver_fixture.h"
#include "tests/integration/ingest/fake_sync_target.h"

namespace vorn::devserver::testing {
namespace {

using vorn::testing::FakeSyncTarget;
using vorn::testing::TempDir;

// The client gives up after this long; the "late" faults answer after three times as long.
constexpr std::chrono::milliseconds kClientTimeout{2000};

class FaultTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string token = accessToken("demo@vorn.local");
    const std::string company = companies(token)[0];
    key_ = randomToken(32);
    const Answer reg = registerDevice(token, company, key_);
    ASSERT_EQ(reg.status, 200) << reg.body.dump();
    auto opened = Store::open(storeDir_.path(), clock_, storeRandom_);
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
    target_ = std::make_unique<FakeSyncTarget>(*store_);
    const json& data = reg.body["data"];
    target_->config = DeviceConfig{"http://127.0.0.1:" + std::to_string(port()), data["deviceId"].get<std::string>(),
                                   data["companyId"].get<std::string>(), data["memberId"].get<std::string>()};
    target_->deviceKey = key_;
    ClientSettings settings;
    settings.timeout = kClientTimeout;
    client_ = std::make_unique<IngestClient>(settings);
    syncer_ = std::make_unique<Syncer>(*target_, *client_, clock_, random_);
    session_ = uuidV4();
  }

  // A session start followed by activity samples, all of which the server accepts.
  void appendEvents(int n) {
    for (int i = 0; i < n; ++i) {
      ordered_json payload;
      if (appended_ == 0) {
        payload = {{"trackingSessionId", session_},
                   {"projectId", "p1"},
                   {"taskId", nullptr},
                   {"startedAt", "2025-01-01T10:00:00Z"}};
      } else {
        payload = {{"trackingSessionId", session_},
                   {"sampleAt", "2025-01-01T10:01:00Z"},
                   {"sampleSeconds", 60},
                   {"activeSeconds", 30},
                   {"keyboardSignal", 1},
                   {"mouseSignal", 1},
                   {"isIdle", false},
                   {"activeWindowApp", nullptr}};
      }
      auto id = store_->append_event(appended_ == 0 ? "session.start" : "activity.sample", payload);
      ASSERT_TRUE(id) << id.error().message();
      ids_.insert(*id);
      ++appended_;
    }
  }

  void fault(std::vector<std::string> args) {
    std::vector<std::string> all = {"fault"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--path", "/ingest/v1/events/batch"});
    const RunResult r = admin(all);
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }

  // Runs passes until the outbox is empty (at most `limit`), answering the waits chosen.
  std::vector<std::chrono::milliseconds> drain(int limit = 20) {
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < limit && store_->outbox_count().value() > 0; ++i) waits.push_back(syncer_->runOnce());
    return waits;
  }

  // The server holds every appended event exactly once, all accepted, and none is queued.
  void expectDeliveredExactlyOnce() {
    EXPECT_EQ(store_->outbox_count().value(), 0);
    const RunResult r = admin({"events", "--json"});
    ASSERT_EQ(r.exitCode, 0);
    std::map<std::string, int> seen;
    for (const auto& e : json::parse(r.out)) {
      if (e["deviceId"] != target_->config->deviceId) continue;
      ++seen[e["eventId"].get<std::string>()];
      EXPECT_EQ(e["status"], "accepted") << e.dump();
    }
    EXPECT_EQ(seen.size(), ids_.size());
    for (const auto& id : ids_) EXPECT_EQ(seen[id], 1) << id;
  }

  static void expectBackoff(std::chrono::milliseconds wait, std::size_t failuresBefore) {
    const auto base = static_cast<std::int64_t>(BACKOFF_MS[std::min(failuresBefore, BACKOFF_MS.size() - 1)]);
    EXPECT_GE(wait.count(), base);
    EXPECT_LE(wait.count(), base + base / 4);
  }

  TempDir storeDir_;
  fake::FakeClock clock_;
  fake::FakeRandom storeRandom_{7};
  fake::FakeRandom random_{11};
  std::unique_ptr<Store> store_;
  std::unique_ptr<FakeSyncTarget> target_;
  std::unique_ptr<IngestClient> client_;
  std::unique_ptr<Syncer> syncer_;
  std::string key_, session_;
  std::set<std::string> ids_;
  int appended_ = 0;
};

struct Scenario {
  const char* name;
  std::vector<std::string> fault;
  int times;
  // Passes that fail: at least `minFailed`, at most `times`.
  int minFailed;
  // Whether the server counts as reachable while the fault lasts.
  bool reachable;
};

// Each fault several times in a row, then recovery.
TEST_F(FaultTest, EveryFaultBacksOffAndRecoversWithoutLossOrDuplicates) {
  const std::vector<Scenario> scenarios = {
      {"server errors", {"--status", "500"}, 3, 3, true},
      {"unavailable", {"--status", "503"}, 2, 2, true},
      {"rate limited", {"--status", "429", "--code", "RATE_LIMITED"}, 2, 2, true},
      // An HTTP library may send a request again by itself, once, when a reused connection
      // closes before any answer, so the first drop can cost two when the connection kept from
      // the pass before is still open.
      {"dropped connections", {"--drop"}, 4, 3, false},
      {"answers too late", {"--delay-ms", std::to_string(3 * kClientTimeout.count())}, 2, 2, false},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    appendEvents(5);
    std::vector<std::string> args = {"--next", std::to_string(s.times)};
    args.insert(args.end(), s.fault.begin(), s.fault.end());
    fault(args);
    target_->onlineCalls.clear();

    const auto waits = drain();
    ASSERT_GE(waits.size(), static_cast<std::size_t>(s.minFailed + 1));
    ASSERT_LE(waits.size(), static_cast<std::size_t>(s.times + 1));
    for (std::size_t i = 0; i + 1 < waits.size(); ++i) {
      expectBackoff(waits[i], i);
      EXPECT_EQ(target_->onlineCalls[i], std::make_pair(s.reachable, false)) << i;
    }
    EXPECT_EQ(waits.back(), kIdleWait);
    EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(true, true));
    EXPECT_EQ(syncer_->failures(), 0u);
    expectDeliveredExactlyOnce();
  }
}

// The server stored a batch but its answer never reached the client (as when the program
// died or timed out after sending): the resend is answered "duplicate", the events leave the
// outbox, and the server keeps one copy.
TEST_F(FaultTest, LostAnswerIsResentAndAnsweredDuplicate) {
  appendEvents(3);
  const auto body = batchBody(store_->read_batch(kBatchSize).value());
  ASSERT_TRUE(client_->ingest(HttpMethod::Post, *target_->config, key_, "/events/batch", &body));
  auto again = client_->ingest(HttpMethod::Post, *target_->config, key_, "/events/batch", &body);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["duplicates"], 3) << again->dump();
  EXPECT_EQ(store_->outbox_count().value(), 3);

  EXPECT_EQ(syncer_->runOnce(), kIdleWait);
  expectDeliveredExactlyOnce();
}

// A queue longer than one batch where the second batch fails: the first batch stays delivered
// and deleted, the rest follows after the backoff.
TEST_F(FaultTest, FailureAfterAFullBatchKeepsTheRestQueued) {
  // A short rest: the backend answers an injected fault without reading the request body, and a
  // body larger than its read buffer would then spoil the next request on the kept connection.
  appendEvents(static_cast<int>(kBatchSize) + 5);
  EXPECT_EQ(syncer_->runOnce(), kMoreWaitingWait);
  EXPECT_EQ(store_->outbox_count().value(), 5);
  fault({"--next", "1", "--status", "503"});
  expectBackoff(syncer_->runOnce(), 0);
  EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(true, false));
  EXPECT_EQ(store_->outbox_count().value(), 5);
  EXPECT_EQ(syncer_->runOnce(), kIdleWait);
  EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(true, true));
  expectDeliveredExactlyOnce();
}

}  // namespace
}  // namespace vorn::devserver::testing
