// "sign_out" with a real tracker, a real sync loop on its own thread and a scripted server:
// what is still undelivered is delivered first, or the sign-out is refused unless the user
// lets it go.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "commands/commands.h"
#include "core/ingest/device_key.h"
#include "core/sync/syncer.h"
#include "core/tracker/tracker.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_foreground_app.h"
#include "platform/fake/fake_input_probe.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_random.h"
#include "platform/fake/fake_window_host.h"
#include "tests/integration/ingest/sync_fixture.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using vorn::testing::acceptAll;
using vorn::testing::closedPort;
using vorn::testing::ScriptedServer;

// Each test sets any server routes first and then calls start() once, because the loop thread's
// first pass may run at any moment after start(). Members are destroyed in reverse order, so
// syncer_ goes before the tracker_, store_ and client_ it was built on, and store_ goes before the
// fakes it was opened with.
class SignOutTest : public ::testing::Test {
 protected:
  // A registered device whose backend is at `apiUrl`, and the sync loop running.
  void start(const std::string& apiUrl) {
    auto opened = Store::open(dir_.path(), clock_, random_);
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
    // The config is saved before Tracker::load so that the tracker comes up configured with this
    // apiUrl. In the first test the URL points at a closed port, so every send from the loop
    // fails.
    ASSERT_TRUE(store_->save_record("config", DeviceConfig{apiUrl, "dev-1", "co-1", "mem-1"}.toJson()));
    // The tracker gets its key through the lambda given to Tracker::load, which reads this entry
    // back from the fake store. Sign-out is expected to remove the entry again.
    ASSERT_TRUE(credentials_.set(kCredentialService, kCredentialUser, vorn::testing::kDeviceKey));
    TrackerDeps deps{*store_, clock_, random_, input_, foreground_, notifier_, windows_, dir_.path() / "screenshots"};
    auto tracker = Tracker::load(deps, [this] { return get_device_key(credentials_); });
    ASSERT_TRUE(tracker) << tracker.error().message();
    tracker_ = std::move(*tracker);
    syncer_ = std::make_unique<Syncer>(*tracker_, client_, clock_, random_);
    // The loop runs a pass, then waits up to 60 s or until woken. It checks stop_ only between
    // passes, so TearDown has to wake it to avoid a 60-second hang.
    loop_ = std::thread([this] {
      while (!stop_) {
        syncer_->runOnce();
        syncer_->wakeSignal().waitFor(60s);
      }
    });
  }

  // stop_ is set before wake(), so the woken loop sees it and exits. In the reverse order the loop
  // could start another pass and a new 60 s wait. If start() failed before creating the syncer,
  // syncer_ is null and loop_ is not joinable, so both steps are skipped.
  void TearDown() override {
    stop_ = true;
    if (syncer_) syncer_->wake();
    if (loop_.joinable()) loop_.join();
  }

  // The delivery step hands the caller's time limit to deliverNow on the live syncer, and the wipe
  // step deletes the device key from the fake credential store. discardUndelivered lets sign-out
  // go ahead even when records could not be delivered.
  Result<ordered_json> signOut(bool discardUndelivered) {
    return vorn::signOut(
        *tracker_, [this](std::chrono::milliseconds limit) { return syncer_->deliverNow(limit); },
        [this] { return delete_device_key(credentials_); }, discardUndelivered);
  }

  // Each event goes straight into the store's outbox as an activity.sample with payload {"i": i}.
  // The sync loop picks them up on a later pass.
  void appendEvents(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(store_->append_event("activity.sample", ordered_json{{"i", i}}));
  }

  vorn::testing::TempDir dir_;
  fake::FakeClock clock_;
  fake::FakeRandom random_;
  fake::FakeInputProbe input_;
  fake::FakeForegroundApp foreground_;
  fake::FakeNotifier notifier_;
  fake::FakeWindowHost windows_;
  fake::FakeCredentialStore credentials_;
  // Before the client, which must close its kept-alive connections first.
  ScriptedServer server_;
  IngestClient client_;
  std::unique_ptr<Store> store_;
  std::shared_ptr<Tracker> tracker_;
  std::unique_ptr<Syncer> syncer_;
  // stop_ is atomic because the test thread writes it while the loop thread reads it.
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// Nothing listens on closedPort(), so delivery cannot succeed. The first sign-out has to refuse
// and leave the outbox, config and key untouched. The second, with discard, wipes them.
TEST_F(SignOutTest, ServerDownRefusesAndKeepsEverythingUntilTheUserLetsItGo) {
  start("http://127.0.0.1:" + std::to_string(closedPort()));
  appendEvents(5);

  auto refused = signOut(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().toJson().dump(),
            R"({"code":"UNDELIVERED","message":"5 records have not reached the server yet"})");
  EXPECT_EQ(store_->outbox_count().value(), 5);
  EXPECT_TRUE(tracker_->isConfigured());
  EXPECT_TRUE(store_->kv_get("config").value().has_value());
  EXPECT_TRUE(credentials_.peek(kCredentialService, kCredentialUser).has_value());

  // Same tracker and store as the refused call; only the discard flag differs.
  auto discarded = signOut(true);
  ASSERT_TRUE(discarded) << discarded.error().message();
  EXPECT_EQ((*discarded)["configured"], false);
  EXPECT_EQ(store_->outbox_count().value(), 0);
  EXPECT_FALSE(credentials_.peek(kCredentialService, kCredentialUser).has_value());
}

// Routes are set before start() so the loop's first pass already finds them. The heartbeat route
// is needed because startTimer creates a session.
TEST_F(SignOutTest, ServerUpGetsEverythingBeforeTheWipe) {
  server_.on("POST", "/ingest/v1/events/batch", acceptAll);
  server_.on("GET", "/ingest/v1/policy", vorn::testing::dataReply(nlohmann::json::object()));
  server_.on("POST", "/ingest/v1/heartbeat", vorn::testing::dataReply({{"policy", nlohmann::json::object()}}));
  start(server_.url());
  ASSERT_TRUE(tracker_->startTimer("p", "P", std::nullopt, std::nullopt));
  appendEvents(5);

  auto out = signOut(false);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ((*out)["configured"], false);
  // "stopped" shows that sign-out ended the running timer itself before wiping.
  EXPECT_EQ((*out)["status"], "stopped");
  std::vector<std::string> types;
  for (const auto& batch : server_.requestsTo("/ingest/v1/events/batch")) {
    const auto body = nlohmann::json::parse(batch.body);
    for (const auto& e : body["events"]) types.push_back(e["type"]);
  }
  // 7 is session.start, then the 5 samples, then session.stop. Seeing the stop last on the server
  // shows it was queued and delivered before the wipe.
  ASSERT_EQ(types.size(), 7u);
  EXPECT_EQ(types.front(), "session.start");
  EXPECT_EQ(types.back(), "session.stop");
  EXPECT_EQ(store_->outbox_count().value(), 0);
}

}  // namespace
}  // namespace vorn
