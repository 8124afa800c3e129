// The sync loop against a scripted ingest server: batches, rejections, heartbeat, policy,
// outcomes and waits. Waits are checked as the values runOnce chooses; nothing sleeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/ingest/sync_fixture.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using vorn::testing::dataReply;
using vorn::testing::errorReply;
using vorn::testing::Recorded;
using vorn::testing::Reply;

class SyncerTest : public vorn::testing::SyncFixture {};

// After a batch of 100 the syncer returns 200ms, and after a shorter batch the idle 5000ms. So 250
// events go out as 100 and 100 (200ms each), then 50 (5000ms).
TEST_F(SyncerTest, QueuedEventsGoOutInBatchesOfHundred) {
  appendEvents(250);
  EXPECT_EQ(syncer_->runOnce(), 200ms);
  EXPECT_EQ(syncer_->runOnce(), 200ms);
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  EXPECT_THAT(batchSizes(), ElementsAre(100, 100, 50));
  EXPECT_EQ(queued(), 0);

  // In sequence order, with every member of the wire form.
  const auto first = nlohmann::json::parse(server_.requestsTo("/ingest/v1/events/batch").at(0).body)["events"];
  EXPECT_EQ(first[0]["sequenceNo"], 1);
  EXPECT_EQ(first[99]["sequenceNo"], 100);
  EXPECT_EQ(first[0]["type"], "activity.sample");
  EXPECT_EQ(first[0]["payload"], (nlohmann::json{{"i", 0}}));
  // createdAt is written as UTC with an explicit "+00:00" offset.
  EXPECT_TRUE(first[0]["createdAt"].get<std::string>().ends_with("+00:00"));
  // Each of the three passes reports (true, true), and each pushes the state once.
  EXPECT_EQ(target_->onlineCalls, (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}, {true, true}}));
  EXPECT_EQ(target_->pushes, 3);
}

// The quick 200ms follows a full batch even when nothing remains. The second pass finds the outbox
// empty, sends no request (only one batch is recorded) and settles on 5000ms.
TEST_F(SyncerTest, ExactlyHundredEventsNeedsOneMoreEmptyPass) {
  appendEvents(100);
  EXPECT_EQ(syncer_->runOnce(), 200ms);
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  EXPECT_THAT(batchSizes(), ElementsAre(100));
}

// Only events named in the answer leave the outbox. Here 60 duplicates are deleted, the 40 unnamed
// stay, and an unknown identifier is ignored.
TEST_F(SyncerTest, PartialAnswerDeletesOnlyTheNamedEvents) {
  appendEvents(100);
  std::vector<std::string> unanswered;
  // The handler fills `unanswered` on the server thread. runOnce waits for the answer, so the
  // vector is complete before the checks read it.
  server_.on("POST", "/ingest/v1/events/batch", [&](const Recorded& r) {
    auto events = nlohmann::json::parse(r.body)["events"];
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i < 60) {
        results.push_back({{"eventId", events[i]["eventId"]}, {"status", "duplicate"}});
      } else {
        unanswered.push_back(events[i]["eventId"]);
      }
    }
    // An identifier the outbox never had is no error.
    results.push_back({{"eventId", "00000000-0000-4000-8000-000000000000"}, {"status", "accepted"}});
    return dataReply({{"accepted", 0}, {"duplicates", 60}, {"rejected", 0}, {"results", results}});
  });
  // 200ms because the batch that went out was full (100), even though only 60 were cleared.
  EXPECT_EQ(syncer_->runOnce(), 200ms);
  EXPECT_EQ(queued(), 40);

  server_.on("POST", "/ingest/v1/events/batch", vorn::testing::acceptAll);
  // The 40 leftovers make a batch that is not full, hence 5000ms. They are resent in their
  // original order.
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  const auto resent = nlohmann::json::parse(server_.requestsTo("/ingest/v1/events/batch").at(1).body)["events"];
  ASSERT_EQ(resent.size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(resent[i]["eventId"], unanswered[i]);
}

// A non-integer "accepted" makes the answer undecodable. The pass counts as failed, nothing is
// deleted, and the first backoff step applies.
TEST_F(SyncerTest, UndecodableBatchAnswerDeletesNothing) {
  appendEvents(3);
  server_.on("POST", "/ingest/v1/events/batch", dataReply({{"accepted", 2.5}}));
  // A uniform value of 0 picks no jitter, so the wait is the first base step, 1000ms.
  random_.queueUniform(0);
  EXPECT_EQ(syncer_->runOnce(), 1000ms);
  EXPECT_EQ(queued(), 3);
  // (true, false) is the same pair a 500 produces in the backoff test.
  EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(true, false));
}

TEST_F(SyncerTest, RejectionsFollowTheirRules) {
  struct Case {
    const char* name;
    const char* type;
    nlohmann::json result;  // besides eventId and status
    bool endsSession;
    std::optional<std::string> rejection;
  };
  const std::vector<Case> cases = {
      {"start refused",
       "session.start",
       {{"code", "VALIDATION_ERROR"}, {"message", "Project archived"}},
       true,
       "Timer was not accepted: Project archived"},
      {"start refused without message",
       "session.start",
       {{"code", "FORBIDDEN"}},
       true,
       "Timer was not accepted: FORBIDDEN"},
      {"start refused bare", "session.start", nlohmann::json::object(), true, "Timer was not accepted: "},
      {"timer conflict", "session.pause", {{"code", "TIMER_CONFLICT"}}, true, "Timer was not accepted: TIMER_CONFLICT"},
      {"session not found", "session.stop", {{"code", "SESSION_NOT_FOUND"}, {"message", "gone"}}, false, std::nullopt},
      {"other", "activity.sample", {{"code", "VALIDATION_ERROR"}, {"message", "Bad sample"}}, false, "Bad sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset gives every case a fresh s-1 and clears what the previous case set, because a case
    // that ended the session would otherwise change the next one.
    target_->startSession("s-1");
    target_->lastRejection.reset();
    target_->serverEnds = 0;
    ASSERT_TRUE(store_->append_event(c.type, vorn::ordered_json{{"trackingSessionId", "s-1"}}));
    // The route is replaced each iteration. It captures c by reference, which is safe because the
    // route only runs inside this iteration's runOnce.
    server_.on("POST", "/ingest/v1/events/batch", [&](const Recorded& r) {
      auto e = nlohmann::json::parse(r.body)["events"][0];
      nlohmann::json result = c.result;
      result["eventId"] = e["eventId"];
      result["status"] = "rejected";
      return dataReply({{"accepted", 0}, {"duplicates", 0}, {"rejected", 1}, {"results", {result}}});
    });
    server_.on("POST", "/ingest/v1/heartbeat", dataReply({{"policy", nlohmann::json::object()}}));
    // 5000ms: the single rejected event leaves the outbox empty, so the pass ends on the idle
    // wait.
    EXPECT_EQ(syncer_->runOnce(), 5000ms);
    EXPECT_EQ(queued(), 0) << "a rejected event is deleted like any answered one";
    EXPECT_EQ(target_->serverEnds, c.endsSession ? 1 : 0);
    EXPECT_EQ(target_->lastRejection, c.rejection);
  }
}

// The server ends only the session its rejected start named (s-1). The SESSION_NOT_FOUND for s-1's
// stop adds no second end, and the running s-2 is kept.
TEST_F(SyncerTest, ARefusedStartEndsOnlyItsOwnSession) {
  // Queued offline: s-1 started and stopped; s-2 runs now. The server refuses s-1's start.
  ASSERT_TRUE(store_->append_event("session.start", vorn::ordered_json{{"trackingSessionId", "s-1"}}));
  ASSERT_TRUE(store_->append_event("session.stop", vorn::ordered_json{{"trackingSessionId", "s-1"}}));
  target_->startSession("s-2");
  server_.on("POST", "/ingest/v1/events/batch", [&](const Recorded& r) {
    auto events = nlohmann::json::parse(r.body)["events"];
    return dataReply({{"accepted", 0},
                      {"duplicates", 0},
                      {"rejected", 2},
                      {"results",
                       {{{"eventId", events[0]["eventId"]}, {"status", "rejected"}, {"code", "TIMER_CONFLICT"}},
                        {{"eventId", events[1]["eventId"]}, {"status", "rejected"}, {"code", "SESSION_NOT_FOUND"}}}}});
  });
  server_.on("POST", "/ingest/v1/heartbeat",
             dataReply({{"sessionStatus", "running"}, {"policy", nlohmann::json::object()}}));
  syncer_->runOnce();
  EXPECT_THAT(target_->serverEndedIds, ElementsAre("s-1"));
  ASSERT_TRUE(target_->session);
  EXPECT_EQ(target_->session->sessionId, "s-2");
  EXPECT_EQ(target_->lastRejection, "Timer was not accepted: TIMER_CONFLICT");
  EXPECT_EQ(queued(), 0);
}

// A session exists, so a heartbeat goes out on the first pass. The immediate second pass and the
// one at +44 s send none, and +45 s sends the second. The paused status shows up as timerStatus
// "paused", and the heartbeat's policy is applied without a separate policy request.
TEST_F(SyncerTest, HeartbeatEveryFortyFiveSecondsWhileASessionExists) {
  target_->startSession("s-7", SessionStatus::Paused);
  server_.on("POST", "/ingest/v1/heartbeat",
             dataReply({{"sessionStatus", "active"}, {"policy", {{"idleHandling", "keep"}}}}));
  syncer_->runOnce();
  syncer_->runOnce();
  clock_.advance(44s);
  syncer_->runOnce();
  clock_.advance(1s);
  syncer_->runOnce();

  const auto beats = server_.requestsTo("/ingest/v1/heartbeat");
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(beats[0].body),
            (nlohmann::json{
                {"trackingSessionId", "s-7"}, {"timerStatus", "paused"}, {"queueDepth", 0}, {"appVersion", "0.1.0"}}));
  EXPECT_EQ(beats[0].header("authorization"), std::string("Device ") + vorn::testing::kDeviceKey);
  EXPECT_EQ(target_->policy.idleHandling, "keep");
  EXPECT_TRUE(server_.requestsTo("/ingest/v1/policy").empty()) << "the heartbeat carries the policy";
}

// On the first pass the server answers a batch naming no events, so 2 stay queued. The "stopped"
// heartbeat reporting queueDepth 2 is then ignored. On the pass at +45 s acceptAll empties the
// outbox and the same pass's "stopped" ends the session.
TEST_F(SyncerTest, HeartbeatStoppedEndsTheSessionOnlyWithAnEmptyOutbox) {
  target_->startSession("s-1");
  server_.on("POST", "/ingest/v1/heartbeat", [&](const Recorded&) {
    return dataReply({{"sessionStatus", "stopped"}, {"policy", nlohmann::json::object()}});
  });
  // The server names none of the queued events, so they stay.
  server_.on("POST", "/ingest/v1/events/batch",
             dataReply({{"accepted", 0}, {"duplicates", 0}, {"rejected", 0}, {"results", nlohmann::json::array()}}));
  appendEvents(2);
  syncer_->runOnce();
  EXPECT_EQ(nlohmann::json::parse(server_.requestsTo("/ingest/v1/heartbeat").at(0).body)["queueDepth"], 2);
  EXPECT_EQ(target_->serverEnds, 0);
  EXPECT_TRUE(target_->session);

  server_.on("POST", "/ingest/v1/events/batch", vorn::testing::acceptAll);
  clock_.advance(45s);
  syncer_->runOnce();
  EXPECT_EQ(target_->serverEnds, 1);
  EXPECT_FALSE(target_->session);
  EXPECT_EQ(queued(), 0) << "a server-side end sends no event";
}

// The policy from the heartbeat turns tracking off. The target stops the timer with reason
// "policy", which queues one session.stop event that this pass leaves unsent, and the policy is
// saved as the "policy" record.
TEST_F(SyncerTest, PolicyWithTrackingOffStopsTheTimer) {
  target_->startSession("s-1");
  server_.on("POST", "/ingest/v1/heartbeat", dataReply({{"policy", {{"trackingEnabled", false}}}}));
  syncer_->runOnce();
  EXPECT_THAT(target_->stopReasons, ElementsAre("policy"));
  auto events = store_->read_batch(10).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "session.stop");
  EXPECT_EQ(events[0].payload["reason"], "policy");
  EXPECT_EQ(store_->load_record("policy").value()->at("trackingEnabled"), false);
}

// With no session there is no heartbeat, so the policy is fetched on the first pass and again only
// once 600 s have passed: +599 s is not enough, +600 s is.
TEST_F(SyncerTest, PolicyIsRefreshedEveryTenMinutesWithoutASession) {
  syncer_->runOnce();
  clock_.advance(599s);
  syncer_->runOnce();
  clock_.advance(1s);
  syncer_->runOnce();
  EXPECT_EQ(server_.requestsTo("/ingest/v1/policy").size(), 2u);
  EXPECT_EQ(target_->policyCalls, 2);
}

// A 403 DEVICE_BLOCKED marks the device blocked and stops the timer with reason "policy". The wait
// becomes a flat minute with no failure counted and no online report.
TEST_F(SyncerTest, DeviceBlockedStopsAndBlocksThenWaitsAMinute) {
  target_->startSession("s-1");
  appendEvents(1);
  server_.on("POST", "/ingest/v1/events/batch", errorReply(403, "DEVICE_BLOCKED", "Blocked by admin"));
  EXPECT_EQ(syncer_->runOnce(), 60000ms);
  EXPECT_TRUE(target_->blocked);
  EXPECT_THAT(target_->stopReasons, ElementsAre("policy"));
  EXPECT_TRUE(target_->onlineCalls.empty());
  EXPECT_EQ(syncer_->failures(), 0u);
  EXPECT_EQ(target_->pushes, 1);

  EXPECT_EQ(syncer_->runOnce(), 60000ms);
  EXPECT_EQ(target_->blockedCalls, 2);
  // 2 is the appended sample plus the session.stop queued when the timer was stopped.
  EXPECT_EQ(queued(), 2) << "nothing is deleted while blocked";
}

// Without a device key the pass makes no request and reports nothing online, yet still pushes the
// state once and polls again after 5000ms.
TEST_F(SyncerTest, NotConfiguredPollsWithoutSending) {
  target_->deviceKey.reset();
  appendEvents(1);
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(target_->onlineCalls.empty());
  EXPECT_EQ(target_->pushes, 1);
}

// Waits follow BACKOFF_MS, with the step index capped at 5, plus jitter of up to a quarter of the
// base. A huge uniform value is clamped to that maximum, for example a 5000 base giving 6250,
// while 0 gives the base. Even passes check the maximum and odd passes the base, so expectedMax
// only matters at even indexes.
TEST_F(SyncerTest, BackoffGrowsWithJitterAndResetsOnSuccess) {
  server_.on("GET", "/ingest/v1/policy", errorReply(500, "INTERNAL", "boom"));
  const std::vector<std::int64_t> expectedMax = {1250, 2500, 6250, 12500, 37500, 75000, 75000};
  for (std::size_t i = 0; i < expectedMax.size(); ++i) {
    random_.queueUniform(i % 2 == 0 ? 1'000'000 : 0);  // clamped to the jitter's range
    const auto base = BACKOFF_MS[std::min<std::size_t>(i, 5)];
    EXPECT_EQ(syncer_->runOnce().count(), i % 2 == 0 ? expectedMax[i] : base) << i;
    EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(true, false)) << "a 500 keeps online";
  }
  EXPECT_EQ(syncer_->failures(), 7u);

  server_.on("GET", "/ingest/v1/policy", dataReply(nlohmann::json::object()));
  // One successful pass restores the 5000ms idle wait and resets the failure count.
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  EXPECT_EQ(syncer_->failures(), 0u);

  // The server goes away: offline, and the sequence starts again from the first step.
  server_.on("GET", "/ingest/v1/policy", errorReply(500, "INTERNAL", "boom"));
  // Advancing 600 s makes the next pass fetch the policy again, so it meets the 500.
  clock_.advance(600s);
  random_.queueUniform(0);
  // The sequence restarts at the first step, 1000ms.
  EXPECT_EQ(syncer_->runOnce(), 1000ms);
  // With nothing answering at this loopback port, the pass cannot connect. That reports (false,
  // false) and the target goes offline, on the second step, 2000ms.
  target_->config->apiUrl = "http://127.0.0.1:1";
  random_.queueUniform(0);
  EXPECT_EQ(syncer_->runOnce(), 2000ms);
  EXPECT_EQ(target_->onlineCalls.back(), std::make_pair(false, false));
  EXPECT_FALSE(target_->online);
}

// Both wake() calls arrive during the pass, before it waits. The signal keeps them pending, so the
// wait that follows ends at once and only once.
TEST_F(SyncerTest, WakeDuringAPassEndsTheNextWaitAtOnce) {
  appendEvents(1);
  server_.on("POST", "/ingest/v1/events/batch", [&](const Recorded& r) {
    syncer_->wake();
    syncer_->wake();
    return vorn::testing::acceptAll(r);
  });
  EXPECT_EQ(syncer_->runOnce(), 5000ms);
  EXPECT_TRUE(syncer_->wakeSignal().pending());
  // The remembered wake-up ends the 5-second wait at once; the two count as one.
  EXPECT_TRUE(syncer_->wakeSignal().waitFor(5000ms));
  EXPECT_FALSE(syncer_->wakeSignal().waitFor(0ms));
}

}  // namespace
}  // namespace vorn
