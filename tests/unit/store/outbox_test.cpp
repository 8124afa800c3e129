/*
 * Tests the store's outbox of events. `append_event` hands out an id and a sequence number taken
 * from the `next_sequence` key, and stamps a UTC time. `commit` applies a `StoreWrites` group as
 * one transaction. The tests also cover `read_batch` ordering and limit, `delete_events`, and
 * numbering under concurrent appends. The fixture's `exec` and `scalar` run raw SQL to plant rows
 * and triggers and to read columns directly.
 */
#include <regex>
#include <thread>

#include "core/base/instant.h"
#include "tests/unit/store/store_fixture.h"

namespace vorn::testing {
namespace {

TEST_F(StoreTest, FirstEventGetsOneAndTheCounterAdvances) {
  auto id = store->append_event("session.start", ordered_json{{"trackingSessionId", "s"}, {"taskId", nullptr}});
  ASSERT_TRUE(id) << id.error().message();
  // The returned id is 36 characters long and is the same id the outbox row carries.
  EXPECT_EQ(id->size(), 36u);
  auto batch = store->read_batch(100).value();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].event_id, *id);
  EXPECT_EQ(batch[0].sequence_no, 1);
  EXPECT_EQ(batch[0].type, "session.start");
  // Key order and the explicit null survive the round trip.
  EXPECT_EQ(batch[0].payload.dump(), R"({"trackingSessionId":"s","taskId":null})");
  // Times are UTC with a "+00:00" offset, and carry either no fraction or 3, 6 or 9 fractional
  // digits.
  EXPECT_TRUE(std::regex_match(batch[0].created_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_TRUE(parseInstant(batch[0].created_at).has_value());
  // The counter holds the next number to hand out, so after event 1 it reads "2".
  EXPECT_EQ(store->kv_get("next_sequence").value(), "2");
  EXPECT_EQ(scalar("SELECT payload FROM outbox"), R"({"trackingSessionId":"s","taskId":null})");
  EXPECT_EQ(scalar("SELECT attempts FROM outbox"), "0");
}

TEST_F(StoreTest, CounterRules) {
  struct Case {
    const char* stored;
    std::int64_t expected;
  } cases[] = {{"41", 41}, {"+7", 7}, {"-3", -3}, {"abc", 1}, {"12abc", 1}, {"", 1}, {" 5", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Clearing the outbox stops a restarted number from clashing with an earlier row's sequence.
    exec("DELETE FROM outbox");
    ASSERT_TRUE(store->kv_put("next_sequence", c.stored));
    ASSERT_TRUE(store->append_event("activity.sample", ordered_json::object()));
    EXPECT_EQ(store->read_batch(1).value().at(0).sequence_no, c.expected);
    EXPECT_EQ(store->kv_get("next_sequence").value(), std::to_string(c.expected + 1));
  }
}

TEST_F(StoreTest, FailedInsertKeepsTheCounterAndAddsNoRow) {
  ASSERT_TRUE(store->append_event("session.start", ordered_json::object()));
  // Winding the counter back makes the next insert reuse sequence 1.
  ASSERT_TRUE(store->kv_put("next_sequence", "1"));  // 1 is still in the outbox
  auto second = store->append_event("session.pause", ordered_json::object());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "STORAGE_ERROR");
  EXPECT_NE(second.error().message().find("UNIQUE"), std::string::npos) << second.error().message();
  // The counter was rolled back with the failed insert, so no number was consumed.
  EXPECT_EQ(store->kv_get("next_sequence").value(), "1");
  EXPECT_EQ(store->outbox_count().value(), 1);
  // The connection is usable again after the rollback.
  ASSERT_TRUE(store->kv_put("next_sequence", "2"));
  EXPECT_TRUE(store->append_event("session.pause", ordered_json::object()));
}

TEST_F(StoreTest, WritesCommitTogetherOrNotAtAll) {
  ASSERT_TRUE(store->append_event("session.start", ordered_json::object()));
  ASSERT_TRUE(store->kv_put("session", "running"));
  // Builds the same three-write group for both attempts.
  auto stop = [] {
    return StoreWrites("test.stop")
        .append_event("session.stop", ordered_json{{"reason", "user"}})
        .save_record("today", ordered_json{{"seconds", 60}})
        .kv_delete("session");
  };
  // The last write fails: the event and the counter before it are rolled back with it.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON kv WHEN OLD.key = 'session' BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The trigger makes the last write abort, after the event and counter writes in the group.
  auto failed = store->commit(stop());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "STORAGE_ERROR");
  EXPECT_EQ(store->outbox_count().value(), 1);
  // Counter and outbox are exactly as before the group.
  EXPECT_EQ(store->kv_get("next_sequence").value(), "2");
  EXPECT_FALSE(store->kv_get("today").value());
  EXPECT_EQ(store->kv_get("session").value(), "running");

  exec("DROP TRIGGER refuse");
  ASSERT_TRUE(store->commit(stop()));
  auto events = store->read_batch(10).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].sequence_no, 2) << "no number lost to the failed attempt";
  EXPECT_EQ(events[1].type, "session.stop");
  EXPECT_EQ(store->kv_get("today").value(), R"({"seconds":60})");
  EXPECT_FALSE(store->kv_get("session").value());
  EXPECT_EQ(store->kv_get("next_sequence").value(), "3");
}

// The counter row is written once per group, with a record when one follows the events; every
// group must still leave it exactly where writing each piece in turn would.
TEST_F(StoreTest, GroupsNumberTheirEventsAsIfEachWriteRanInTurn) {
  // `sequences` lists only the events added by this group; `counter` is the raw row value after
  // its commit.
  struct Case {
    const char* name;
    StoreWrites writes;
    std::vector<std::int64_t> sequences;  // of the group's events
    const char* counter;
  };
  const ordered_json none = ordered_json::object();
  // Group one takes 1 and 2 (counter 3), group two takes 3 and removes "session", and group three
  // takes 4 and 5. In group four, event a takes 6, the record sets the counter to 10, and b takes
  // 10, leaving 11. Records alone leave it at 11.
  Case cases[] = {
      {"events then a record",
       StoreWrites("t").append_event("a", none).append_event("b", none).save_record("session", none),
       {1, 2},
       "3"},
      {"an event then a removal", StoreWrites("t").append_event("a", none).kv_delete("session"), {3}, "4"},
      {"events alone", StoreWrites("t").append_event("a", none).append_event("b", none), {4, 5}, "6"},
      {"the counter itself written between events",
       StoreWrites("t").append_event("a", none).save_record("next_sequence", 10).append_event("b", none),
       {6, 10},
       "11"},
      {"records only", StoreWrites("t").save_record("today", none), {}, "11"},
  };
  std::int64_t seen = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store->commit(c.writes));
    auto batch = store->read_batch(100).value();
    std::vector<std::int64_t> sequences;
    // `seen` counts the rows from earlier groups, so only this group's new events are collected.
    for (std::size_t i = static_cast<std::size_t>(seen); i < batch.size(); ++i)
      sequences.push_back(batch[i].sequence_no);
    seen = static_cast<std::int64_t>(batch.size());
    EXPECT_EQ(sequences, c.sequences);
    EXPECT_EQ(scalar("SELECT value FROM kv WHERE key = 'next_sequence'"), c.counter);
  }
  EXPECT_EQ(store->kv_get("session").value(), std::nullopt);
  EXPECT_EQ(store->kv_get("today").value(), "{}");
  // The remembered counter agrees with the row.
  ASSERT_TRUE(store->append_event("c", none));
  // A plain append after the groups gets 11, so the store's own counter agrees with the row
  // written by group four.
  EXPECT_EQ(store->read_batch(100).value().back().sequence_no, 11);
}

TEST_F(StoreTest, ReadBatchOrderAndLimit) {
  // 250 events, of which a limit of 100 returns the first 100 in ascending sequence, while the
  // count still reports all 250.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(store->append_event("activity.sample", ordered_json{{"i", i}}));
  auto batch = store->read_batch(100).value();
  ASSERT_EQ(batch.size(), 100u);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].sequence_no, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(batch[i].payload["i"], i);
  }
  EXPECT_EQ(store->outbox_count().value(), 250);
}

TEST_F(StoreTest, InvalidStoredPayloadsReadAsNull) {
  // The rows are planted directly. "{broken" and the empty string are not JSON, and are read as
  // null instead of failing the whole batch.
  exec(
      "INSERT INTO outbox (event_id, sequence_no, type, created_at, payload) VALUES "
      "('a', 1, 't', 'c', '{}'), ('b', 2, 't', 'c', '{broken'), ('c', 3, 't', 'c', '')");
  auto batch = store->read_batch(10).value();
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_TRUE(batch[0].payload.is_object());
  EXPECT_TRUE(batch[0].payload.empty());
  EXPECT_TRUE(batch[1].payload.is_null());
  EXPECT_TRUE(batch[2].payload.is_null());
}

TEST_F(StoreTest, DeleteEventsIgnoresUnknownIdentifiers) {
  auto a = store->append_event("t", ordered_json::object()).value();
  auto b = store->append_event("t", ordered_json::object()).value();
  // An id not in the outbox is skipped without error, and an empty list succeeds as well.
  ASSERT_TRUE(store->delete_events({a, "not-in-outbox"}));
  auto batch = store->read_batch(10).value();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].event_id, b);
  ASSERT_TRUE(store->delete_events({}));
}

TEST_F(StoreTest, ConcurrentAppendsAreGapFree) {
  std::vector<std::thread> threads;
  // Four threads append 50 events each. The 200 rows must be numbered 1 to 200 with no gap or
  // repeat.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->append_event("t", ordered_json::object()));
    });
  }
  for (auto& t : threads) t.join();
  auto batch = store->read_batch(1000).value();
  ASSERT_EQ(batch.size(), 200u);
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].sequence_no, static_cast<std::int64_t>(i + 1));
}

}  // namespace
}  // namespace vorn::testing
