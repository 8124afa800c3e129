#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorn {
namespace {

using ::testing::HasSubstr;

// Windows' URL reader takes an IPv6 literal; Wine's cuts it at the first colon, so there the
// loopback literal is refused (never let through) and cannot be checked.
bool urlReaderTakesIpv6Literals() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
#else
  return true;
#endif
}

template <typename T>
Result<T> decode(const char* text) {
  return decodeAs<T>(json::parse(text));
}

TEST(WireRecords, AnswersDecodeStrictly) {
  struct Case {
    const char* name;
    std::function<Status()> decode;
    std::optional<std::string> errorNames;  // absent: decodes
  };
  auto batch = [](const char* t) { return [t] { return Status(decode<BatchResponse>(t).map([](auto&&) {})); }; };
  auto beat = [](const char* t) { return [t] { return Status(decode<HeartbeatResponse>(t).map([](auto&&) {})); }; };
  auto shot = [](const char* t) { return [t] { return Status(decode<ScreenshotInit>(t).map([](auto&&) {})); }; };
  auto reg = [](const char* t) { return [t] { return Status(decode<Registration>(t).map([](auto&&) {})); }; };
  auto pol = [](const char* t) { return [t] { return Status(decode<Policy>(t).map([](auto&&) {})); }; };
  const std::vector<Case> cases = {
      {"batch", batch(R"({"accepted":1,"duplicates":0,"rejected":0,"results":[{"eventId":"e","status":"ok","x":1}]})"),
       std::nullopt},
      {"batch null", batch("null"), "object"},
      {"batch count -1", batch(R"({"accepted":-1,"duplicates":0,"rejected":0,"results":[]})"), "accepted"},
      {"batch count 2.5", batch(R"({"accepted":1,"duplicates":2.5,"rejected":0,"results":[]})"), "duplicates"},
      {"batch no results", batch(R"({"accepted":1,"duplicates":0,"rejected":0})"), "results"},
      {"result without status", batch(R"({"accepted":1,"duplicates":0,"rejected":0,"results":[{"eventId":"e"}]})"),
       "status"},
      {"result code number",
       batch(R"({"accepted":1,"duplicates":0,"rejected":0,"results":[{"eventId":"e","status":"x","code":4}]})"),
       "code"},
      {"heartbeat without status", beat(R"({"policy":{}})"), std::nullopt},
      {"heartbeat without policy", beat(R"({"sessionStatus":"stopped"})"), "policy"},
      {"heartbeat null policy", beat(R"({"policy":null})"), "policy"},
      {"heartbeat bad policy", beat(R"({"policy":{"screenshotsPerBlock":2.5}})"), "screenshotsPerBlock"},
      {"init minimal", shot(R"({"screenshotId":"s","status":"pending","uploadUrl":null})"), std::nullopt},
      {"init no id", shot(R"({"status":"pending"})"), "screenshotId"},
      {"init url number", shot(R"({"screenshotId":"s","status":"p","thumbnailUploadUrl":1})"), "thumbnailUploadUrl"},
      {"registration", reg(R"({"deviceId":"d","companyId":"c","memberId":"m","policy":{}})"), std::nullopt},
      {"registration without member", reg(R"({"deviceId":"d","companyId":"c","policy":{}})"), "memberId"},
      {"policy empty", pol("{}"), std::nullopt},
      {"policy -1", pol(R"({"idleThresholdMinutes":-1})"), "idleThresholdMinutes"},
      {"policy too big", pol(R"({"idleThresholdMinutes":4294967296})"), "idleThresholdMinutes"},
  };
  for (const auto& c : cases) {
    auto result = c.decode();
    if (!c.errorNames) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().message();
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Other) << c.name;
    EXPECT_THAT(result.error().message(), HasSubstr(*c.errorNames)) << c.name;
  }
}

TEST(WireRecords, DecodedValues) {
  auto hb = decode<HeartbeatResponse>(R"({"sessionStatus":"stopped","policy":{"trackingEnabled":false}})");
  ASSERT_TRUE(hb);
  EXPECT_EQ(hb->sessionStatus, "stopped");
  EXPECT_FALSE(hb->policy.trackingEnabled);
  EXPECT_EQ(hb->policy.idleThresholdMinutes, 5u);

  auto batch = decode<BatchResponse>(
      R"({"accepted":0,"duplicates":0,"rejected":1,"results":[{"eventId":"e","status":"rejected","code":"X","message":null}]})");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->results.at(0).code, "X");
  EXPECT_FALSE(batch->results.at(0).message);
}

TEST(WireRecords, BodiesHaveTheirMembers) {
  PendingScreenshot row{"e1", "s1", "2025-01-01T10:00:00+00:00", 1, 640, 480, std::nan(""), "/a", "/b", "srv", 2};
  EXPECT_EQ(screenshotInitBody(row).dump(),
            R"({"eventId":"e1","trackingSessionId":"s1","capturedAt":"2025-01-01T10:00:00+00:00","monitorIndex":1,)"
            R"("width":640,"height":480,"activityPercent":null,"contentType":"image/jpeg"})");
  EXPECT_EQ(heartbeatBody(SessionSummary{"s1", SessionStatus::Running}, 7).dump(),
            R"({"trackingSessionId":"s1","timerStatus":"running","queueDepth":7,"appVersion":"0.1.0"})");
  OutboxEvent e{"e2", 12, "app.session", "2025-01-01T10:00:00.5+00:00", nullptr};
  EXPECT_EQ(
      batchBody({e}).dump(),
      R"({"events":[{"eventId":"e2","sequenceNo":12,"type":"app.session","createdAt":"2025-01-01T10:00:00.5+00:00",)"
      R"("payload":null}]})");
}

TEST(ResponseReader, MapsStatusAndEnvelope) {
  struct Case {
    long status;
    const char* body;
    std::optional<std::string> data;  // dump of data on success
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {200, R"({"data":{"a":1}})", R"({"a":1})", "", ""},
      {204, "", "null", "", ""},
      {200, "[1]", "null", "", ""},
      {500, "<html/>", std::nullopt, "HTTP_ERROR", "Request failed"},
      {403, R"({"error":{"code":"DEVICE_BLOCKED"}})", std::nullopt, "DEVICE_BLOCKED",
       "This device is blocked from tracking"},
      {401, R"({"error":{"code":"X","message":"m"}})", std::nullopt, "X", "m"},
      {404, R"({"error":{"code":"X","message":5}})", std::nullopt, "X", "Request failed"},
  };
  for (const auto& c : cases) {
    auto r = read_response(HttpResponse{c.status, c.body});
    if (c.data) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->dump(), *c.data);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().code(), c.code);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(IngestUrls, BaseAndCredentialRule) {
  EXPECT_EQ(baseUrl("https://a.example/x///"), "https://a.example/x");
  EXPECT_EQ(baseUrl("///"), "");
  for (const char* ok : {"https://a.example/p", "HTTPS://a.example", "http://127.0.0.1:5000/", "http://127.9.9.9/",
                         "http://localhost:5000"}) {
    EXPECT_TRUE(mayCarryCredentials(ok)) << ok;
  }
  if (urlReaderTakesIpv6Literals()) {
    EXPECT_TRUE(mayCarryCredentials("http://[::1]:8080/x"));
  }
  for (const char* bad : {"http://a.example", "http://10.0.0.1", "http://[::2]/", "ftp://127.0.0.1", "file:///etc/x",
                          "127.0.0.1:5000", ""}) {
    EXPECT_FALSE(mayCarryCredentials(bad)) << bad;
  }
  EXPECT_EQ(reasonPhrase(403), "Forbidden");
  EXPECT_EQ(reasonPhrase(429), "Too Many Requests");
}

}  // namespace
}  // namespace vorn
