/*
 * Round-trip and decoding tests for the tracker's stored records: policy, device config,
 * preferences, active session and today's total. The tests check that toJson writes keys in a
 * fixed order, that fromJson reads written output back to an equal value, and that malformed or
 * incomplete documents are refused. A record decoded from an empty object carries its defaults.
 */
#include "core/tracker/records.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Policy, DefaultsAndKeyOrder) {
  // An empty object decodes to the default policy.
  auto p = Policy::fromJson(json::object());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Policy{});
  EXPECT_EQ(p->toJson().dump(),
            R"({"trackingEnabled":true,"idleThresholdMinutes":5,"idleHandling":"prompt","screenshotsPerBlock":0,)"
            R"("screenshotMemberSelfView":true,"appTrackingEnabled":true,"manualTimeAllowed":true})");
}

TEST(Policy, DecodingIsStrict) {
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {
      {R"({"idleThresholdMinutes":0,"idleHandling":"discard","screenshotsPerBlock":3,"extra":1})", true},
      {R"({"trackingEnabled":null})", true},
      {R"({"idleThresholdMinutes":-1})", false},
      {R"({"idleThresholdMinutes":2.5})", false},
      {R"({"screenshotsPerBlock":"3"})", false},
      {R"({"trackingEnabled":1})", false},
      {R"([])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    auto p = Policy::fromJson(json::parse(c.doc));
    EXPECT_EQ(p.has_value(), c.ok) << c.doc;
    if (!p) {
      // Every refusal carries the same error code, whichever member failed.
      EXPECT_EQ(p.error().code(), "INTERNAL_ERROR");
    }
  }
}

TEST(DeviceConfig, AllMembersRequired) {
  const DeviceConfig c{"https://api.example/", "d", "c", "m"};
  EXPECT_EQ(c.toJson().dump(), R"({"apiUrl":"https://api.example/","deviceId":"d","companyId":"c","memberId":"m"})");
  EXPECT_EQ(DeviceConfig::fromJson(json::parse(c.toJson().dump())).value(), c);
  auto missing = DeviceConfig::fromJson(json::parse(R"({"apiUrl":"x","deviceId":"d","companyId":"c"})"));
  ASSERT_FALSE(missing);
  // The error message names the member that is missing.
  EXPECT_NE(missing.error().message().find("memberId"), std::string::npos);
}

TEST(Preferences, MissingMembersAreTrue) {
  // Members left out decode as true, so only screenshotSound is false here.
  EXPECT_EQ(Preferences::fromJson(json::parse(R"({"screenshotSound":false})")).value(), (Preferences{true, false}));
  EXPECT_EQ(Preferences{}.toJson().dump(), R"({"screenshotNotify":true,"screenshotSound":true})");
  EXPECT_FALSE(Preferences::fromJson(json::parse(R"({"screenshotNotify":"no"})")));
}

TEST(ActiveSession, RoundTripWithZAndKeyOrder) {
  ActiveSession s;
  s.sessionId = "0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d";
  s.projectId = "p";
  s.projectName = "Apollo";
  // Fractional seconds are kept: .5 is written as .500Z, while whole seconds, as in lastAliveAt,
  // get no fraction.
  s.startedAt = *parseInstant("2025-03-01T09:15:02.5Z");
  s.status = SessionStatus::Paused;
  // A negative banked total is stored and read back unchanged.
  s.bankedSeconds = -12;
  s.lastAliveAt = *parseInstant("2025-03-01T10:00:00Z");
  const auto text = s.toJson().dump();
  EXPECT_EQ(text, R"({"sessionId":"0b8f3c1e-2a4d-4f6b-9c8e-1d2f3a4b5c6d","projectId":"p","projectName":"Apollo",)"
                  R"("taskId":null,"taskName":null,"startedAt":"2025-03-01T09:15:02.500Z","status":"paused",)"
                  R"("bankedSeconds":-12,"runningSince":null,"lastAliveAt":"2025-03-01T10:00:00Z"})");
  EXPECT_EQ(ActiveSession::fromJson(json::parse(text)).value(), s);

  // Reading accepts any offset.
  auto withOffset = json::parse(text);
  // 11:00 at +01:00 is the same instant as 10:00Z, so it compares equal.
  withOffset["lastAliveAt"] = "2025-03-01T11:00:00+01:00";
  EXPECT_EQ(ActiveSession::fromJson(withOffset)->lastAliveAt, s.lastAliveAt);
  withOffset["status"] = "stopped";
  EXPECT_EQ(ActiveSession::fromJson(withOffset)->status, SessionStatus::Stopped);
  // An unknown status or an unparsable timestamp makes the whole decode fail.
  withOffset["status"] = "done";
  EXPECT_FALSE(ActiveSession::fromJson(withOffset));
  withOffset["status"] = "running";
  withOffset["startedAt"] = "yesterday";
  EXPECT_FALSE(ActiveSession::fromJson(withOffset));
}

TEST(TodayTotal, RoundTrip) {
  const TodayTotal t{"2025-03-01", 3600};
  EXPECT_EQ(t.toJson().dump(), R"({"date":"2025-03-01","seconds":3600})");
  EXPECT_EQ(TodayTotal::fromJson(json::parse(t.toJson().dump())).value(), t);
  // A total without its seconds member is refused.
  EXPECT_FALSE(TodayTotal::fromJson(json::parse(R"({"date":"2025-03-01"})")));
}

}  // namespace
}  // namespace vorn
