/*
 * Tests `StatePacer::admit`, which decides whether a state object must be sent to the page. A
 * running clock whose elapsed and today counts advance with wall time is held back, because the
 * page counts from the last state it was sent. A state is sent when another field the page shows
 * changes or the counts stop matching that projection. Queue sizes and fields the page doesn't
 * show are held until they stand. `reset` and `sent` change what the pacer takes as already sent.
 */
#include "shell/state_pacing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::shell {
namespace {

using nlohmann::ordered_json;

// Elapsed and today are separate arguments, so a script can move one without the other, as a new
// day does.
ordered_json state(const std::string& status, std::int64_t elapsed, std::int64_t today, bool online = true) {
  return ordered_json{{"status", status}, {"elapsedSeconds", elapsed}, {"todaySeconds", today}, {"online", online}};
}

struct Step {
  std::int64_t atMs;
  ordered_json state;
  bool sent;
  const char* why;
};

// Each script gets a fresh pacer. Times are written in milliseconds, and `admit` receives them
// times 1000.
void play(const std::vector<Step>& steps) {
  StatePacer pacer;
  for (const Step& s : steps) EXPECT_EQ(pacer.admit(s.state, s.atMs * 1000), s.sent) << s.why << " at " << s.atMs;
}

// Projection from the state sent at 0 (100, 1000). At 999 ms, 101 is accepted and at 2001 ms, 102
// is accepted, so about a second either way passes. At 33000 ms, 70 falls short of the projected
// 133 and is sent. At 40000 ms, 80 runs ahead of the 77 projected from the send at 33000, and is
// sent too.
TEST(StatePacer, ARunningClockIsLeftToThePageWhileItCountsAlongside) {
  play({
      {0, state("running", 100, 1000), true, "the first state"},
      {999, state("running", 101, 1001), false, "a tick a little early"},
      {2001, state("running", 102, 1002), false, "a tick a little late"},
      {3000, state("running", 103, 1003), false, "on time"},
      // The page still counts from the state it was sent at 0, not from the ones held back.
      {30000, state("running", 130, 1030), false, "half a minute on"},
      {31000, state("running", 131, 1031, false), true, "something else changed"},
      {32000, state("running", 132, 1032, false), false, "counting again from the one just sent"},
      {33000, state("running", 70, 970, false), true, "idle time taken away"},
      {34000, state("running", 71, 971, false), false, "counting from the corrected one"},
      {40000, state("running", 80, 980, false), true, "the count ran ahead of the page's (wall clock set)"},
      {41000, state("running", 81, 81, false), true, "a new day: today restarts, elapsed does not"},
  });
}

// `with` adds the sync time, the session's project and alive mark, and the queue size. Only the
// project name, a status change or a count off its projection leads to a send; sync and alive
// marks never do on their own.
TEST(StatePacer, MembersNoPageShowsAreNotWorthASend) {
  const auto with = [](const char* status, std::int64_t elapsed, const char* syncedAt, const char* aliveAt,
                       int queued = 0, const char* project = "Website") {
    ordered_json s = state(status, elapsed, elapsed + 100);
    s["session"] = {{"projectName", project}, {"lastAliveAt", aliveAt}};
    s["queueSize"] = queued;
    s["lastSyncAt"] = syncedAt;
    return s;
  };
  play({
      {0, with("running", 10, "T0", "A0"), true, "the first state"},
      {5000, with("running", 15, "T5", "A0"), false, "a sync went through"},
      {10000, with("running", 20, "T5", "A10"), false, "the session's alive mark moved"},
      {11000, with("running", 21, "T11", "A10", 1), false, "an event waits to be sent"},
      {11300, with("running", 21, "T11", "A10", 0), false, "and went before the count had settled"},
      {13000, with("running", 23, "T12", "A10", 0, "Redesign"), true, "a member of the session the page shows"},
      {14000, with("paused", 23, "T14", "A14", 0, "Redesign"), true, "paused"},
      {20000, with("paused", 23, "T20", "A14", 0, "Redesign"), false, "a sync while paused"},
  });
  StatePacer pacer;
  ordered_json none = with("stopped", 0, "T0", "A0");
  // A stopped state with a null session. The next state both runs and has a session, and is sent
  // after one second (1'000'000).
  none["session"] = nullptr;
  EXPECT_TRUE(pacer.admit(none, 0));
  EXPECT_TRUE(pacer.admit(with("running", 0, "T0", "A0"), 1'000'000)) << "a session began";
}

// A queue size that leaves the page's value is held until two seconds after it first moved. From
// 20000 the count goes 2 then 3 and is sent at 22000, although 3 has stood only one second. A
// count that returns to the page's value, as at 1300, needs nothing. A held count goes along with
// any other send, as at 23500. A paused state has no tick to carry it later, so it is sent at
// once.
TEST(StatePacer, ACountOfWaitingEventsIsSentOnceItStandsWhileRunning) {
  const auto queued = [](const char* status, std::int64_t elapsed, int count, bool online = true) {
    ordered_json s = state(status, elapsed, elapsed, online);
    s["queueSize"] = count;
    return s;
  };
  play({
      {0, queued("running", 0, 0), true, "the first state"},
      {1000, queued("running", 1, 1), false, "a sample written"},
      {1300, queued("running", 1, 0), false, "and delivered: the page never saw the 1"},
      {10000, queued("running", 10, 1), false, "the next sample, offline"},
      {11000, queued("running", 11, 1), false, "one second on"},
      {12000, queued("running", 12, 1), true, "stood for two seconds: shown"},
      {20000, queued("running", 20, 2), false, "another one"},
      {21000, queued("running", 21, 3), false, "and one more before the first had settled"},
      {22000, queued("running", 22, 3), true, "two seconds after the count first moved"},
      {23000, queued("running", 23, 4), false, "a new count waits again"},
      {23500, queued("running", 23, 4, false), true, "but goes with a change the page shows"},
      {24000, queued("running", 24, 5), true, "online again, with the newest count"},
      {25000, queued("paused", 24, 6), true, "paused"},
      {26000, queued("paused", 24, 7), true, "no tick follows a paused state: sent at once"},
  });
}

// A stopped or paused clock has nothing to project, so any change is sent and a repeat is not.
TEST(StatePacer, AStoppedOrPausedStateIsSentOnlyWhenItChanges) {
  play({
      {0, state("stopped", 0, 500), true, "the first state"},
      {1000, state("stopped", 0, 500), false, "nothing changed"},
      {60000, state("stopped", 0, 500), false, "still nothing"},
      {61000, state("stopped", 0, 0), true, "a new day"},
      {62000, state("paused", 40, 40), true, "paused"},
      {63000, state("paused", 40, 40), false, "a paused clock stands"},
      {64000, state("paused", 41, 41), true, "a paused count that moved"},
      {65000, state("running", 41, 41), true, "resumed"},
  });
}

// The pacer only paces objects with two integer counts. A non-object, or a fractional count, is
// passed through every time, even when unchanged.
TEST(StatePacer, StatesWithoutTwoIntegerCountsAreAlwaysSent) {
  const ordered_json other = {{"n", 1}};
  ordered_json fraction = state("running", 1, 1);
  fraction["elapsedSeconds"] = 1.5;
  play({
      {0, other, true, "no clock"},
      {1, other, true, "the same again"},
      {2, fraction, true, "not a whole count"},
      {3, fraction, true, "the same again"},
      {4, ordered_json::array({1}), true, "not an object"},
      {5, ordered_json::array({1}), true, "the same again"},
  });
}

// `reset` forgets the last send, so an unchanged state is admitted again.
TEST(StatePacer, AResetOrAForcedSendStartsTheCountAgain) {
  StatePacer pacer;
  EXPECT_TRUE(pacer.admit(state("stopped", 0, 10), 0));
  EXPECT_FALSE(pacer.admit(state("stopped", 0, 10), 1'000'000));
  pacer.reset();
  EXPECT_TRUE(pacer.admit(state("stopped", 0, 10), 2'000'000));

  // Sent regardless (a window back on screen): the page counts from it.
  pacer.sent(state("running", 5, 15), 3'000'000);
  // Projected from (5, 15) sent at 3 s, 7 is expected at 5 s and is held; 9 at the same moment
  // disagrees and is sent.
  EXPECT_FALSE(pacer.admit(state("running", 7, 17), 5'000'000));
  EXPECT_TRUE(pacer.admit(state("running", 9, 19), 5'000'000));
}

}  // namespace
}  // namespace vorn::shell
