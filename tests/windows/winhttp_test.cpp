// The WinHTTP transport behind the ingest client and the update downloads, against a real
// server on 127.0.0.1: every row of the client's error summary, the time limit, uploads,
// redirects and the credential rule.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ingest/ingest_client.h"
#include "core/update/http.h"
#include "platform/windows/winhttp_transport.h"
#include "tests/windows/loopback_server.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using vorn::testing::Answer;
using vorn::testing::LoopbackServer;
using vorn::testing::SeenRequest;

constexpr const char* kKey = "k3y-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

DeviceConfig configFor(const std::string& apiUrl) { return DeviceConfig{apiUrl, "dev-1", "co-1", "mem-1"}; }

Answer json(int status, std::string body) {
  return Answer{status, std::move(body), {{"Content-Type", "application/json"}}};
}

TEST(WinHttpIngest, SendsDeviceHeadersAndJsonBodyAndReadsData) {
  LoopbackServer server([](const SeenRequest&) { return json(200, R"({"data":{"accepted":3}})"); });
  IngestClient client;
  const ordered_json body{{"events", ordered_json::array()}};
  auto data = client.ingest(HttpMethod::Post, configFor(server.url("") + "//"), kKey, "/events/batch", &body);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ((*data)["accepted"], 3);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/ingest/v1/events/batch");
  EXPECT_THAT(seen[0].headers, HasSubstr("x-device-id: dev-1"));
  EXPECT_THAT(seen[0].headers, HasSubstr(std::string("authorization: device ") + "k3y-aaaa"));
  EXPECT_THAT(seen[0].headers, HasSubstr("content-type: application/json"));
  EXPECT_THAT(seen[0].headers, HasSubstr("user-agent: vorndesktop/0.1.0"));
  EXPECT_EQ(seen[0].body, R"({"events":[]})");
}

// The rows of the error summary that an answer produces.
TEST(WinHttpIngest, AnswersBecomeTheSameErrorsAsOnLinux) {
  struct Case {
    Answer answer;
    ErrorKind kind;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {json(403, R"({"error":{"code":"DEVICE_BLOCKED","message":"x"}})"), ErrorKind::DeviceBlocked, "DEVICE_BLOCKED",
       ""},
      {json(422, R"({"error":{"code":"BAD_BATCH","message":"Batch too big"}})"), ErrorKind::Api, "BAD_BATCH",
       "Batch too big"},
      {Answer{502, "<html>bad gateway</html>", {}}, ErrorKind::Api, "HTTP_ERROR", "Request failed"},
      // A redirect is an answer, not followed: it could carry the device headers elsewhere.
      {Answer{302, "", {{"Location", "/elsewhere"}}}, ErrorKind::Api, "HTTP_ERROR", "Request failed"},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const SeenRequest&) { return c.answer; });
    IngestClient client;
    auto data = client.ingest(HttpMethod::Get, configFor(server.url("")), kKey, "/policy");
    ASSERT_FALSE(data) << c.answer.status;
    EXPECT_EQ(data.error().kind(), c.kind) << c.answer.status;
    EXPECT_EQ(data.error().code(), c.code) << c.answer.status;
    if (!c.message.empty()) {
      EXPECT_EQ(data.error().message(), c.message);
    }
    if (c.kind == ErrorKind::Api) {
      EXPECT_EQ(data.error().status(), c.answer.status);
    }
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

TEST(WinHttpIngest, SuccessWhoseDataDoesNotDecodeIsAnInternalError) {
  LoopbackServer server([](const SeenRequest&) { return json(200, R"({"data":{"trackingEnabled":"yes"}})"); });
  IngestClient client;
  auto data = client.ingest(HttpMethod::Get, configFor(server.url("")), kKey, "/policy");
  ASSERT_TRUE(data) << data.error().message();
  auto policy = decodeAs<Policy>(*data);
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().code(), "INTERNAL_ERROR");
}

TEST(WinHttpIngest, RequestsThatCannotCompleteAreNetworkErrors) {
  int closedPort = 0;
  {
    LoopbackServer gone([](const SeenRequest&) { return Answer{}; });
    closedPort = gone.port();
  }
  IngestClient client;
  auto refused =
      client.ingest(HttpMethod::Get, configFor("http://127.0.0.1:" + std::to_string(closedPort)), kKey, "/policy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
  EXPECT_THAT(refused.error().message(), HasSubstr("Couldn't connect to server"));

  auto badScheme = client.ingest(HttpMethod::Get, configFor("ftp://127.0.0.1"), kKey, "/policy");
  ASSERT_FALSE(badScheme);
  EXPECT_EQ(badScheme.error().kind(), ErrorKind::Network);
}

TEST(WinHttpIngest, TimeLimitEndsARequestTheServerNeverAnswers) {
  LoopbackServer server([](const SeenRequest&) {
    Answer a;
    a.never = true;
    return a;
  });
  ClientSettings settings;
  settings.timeout = std::chrono::milliseconds(700);
  IngestClient client(settings);
  auto data = client.ingest(HttpMethod::Get, configFor(server.url("")), kKey, "/policy");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), ErrorKind::Network);
  EXPECT_THAT(data.error().message(), HasSubstr("Timeout was reached"));
}

TEST(WinHttpIngest, CredentialsGoOnlyOverHttpsOrToLoopback) {
  EXPECT_TRUE(mayCarryCredentials("https://ingest.example.com/x"));
  EXPECT_TRUE(mayCarryCredentials("http://127.0.0.1:5000/"));
  EXPECT_TRUE(mayCarryCredentials("http://localhost/"));
  // Wine's URL reader cannot read an IPv6 literal ("http://[::1]/" gives the host "["), so
  // the literal is refused here; the host rule itself takes both spellings of it.
  for (const char* host : {"[::1]", "::1", "127.255.0.1", "LOCALHOST"}) EXPECT_TRUE(win::isLoopbackHost(host)) << host;
  for (const char* host : {"[::2]", "[", "128.0.0.1", "localhost.example.com", ""}) {
    EXPECT_FALSE(win::isLoopbackHost(host)) << host;
  }
  EXPECT_FALSE(mayCarryCredentials("http://[::2]/"));
  EXPECT_FALSE(mayCarryCredentials("http://ingest.example.com/"));
  EXPECT_FALSE(mayCarryCredentials("http://128.0.0.1/"));
  EXPECT_FALSE(mayCarryCredentials("not a url"));
  IngestClient client;
  auto refused = client.ingest(HttpMethod::Get, configFor("http://ingest.example.com"), kKey, "/policy");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("Refusing to send credentials"));
  EXPECT_THAT(refused.error().message(), ::testing::Not(HasSubstr(kKey)));
}

TEST(WinHttpIngest, UploadPutsTheBytesAndReportsAFailedStatus) {
  std::vector<std::uint8_t> bytes(300'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  {
    LoopbackServer server([](const SeenRequest&) { return Answer{200, "ignored", {}}; });
    IngestClient client;
    ASSERT_TRUE(client.upload_file(server.url("/upload/a.jpg?sig=1"), "image/jpeg", bytes));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/upload/a.jpg?sig=1");
    EXPECT_THAT(seen[0].headers, HasSubstr("content-type: image/jpeg"));
    EXPECT_EQ(seen[0].body, std::string(bytes.begin(), bytes.end()));
  }
  LoopbackServer failing([](const SeenRequest&) { return Answer{500, "", {}}; });
  IngestClient client;
  auto status = client.upload_file(failing.url("/upload/b.jpg"), "image/jpeg", bytes);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::Network);
  EXPECT_EQ(status.error().text(), "Upload failed with status 500 Internal Server Error");
}

TEST(WinHttpIngest, AnAnswerLargerThanTheLimitIsRefused) {
  LoopbackServer server([](const SeenRequest&) { return json(200, std::string(5000, ' ') + "{}"); });
  ClientSettings settings;
  settings.maxAnswerBytes = 1000;
  IngestClient client(settings);
  auto data = client.ingest(HttpMethod::Get, configFor(server.url("")), kKey, "/policy");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().code(), "RESPONSE_TOO_LARGE");
}

TEST(WinHttpUpdate, DownloadsFollowRedirectsWithinTheLimit) {
  LoopbackServer server([](const SeenRequest& r) {
    if (r.target == "/latest") return Answer{302, "", {{"Location", "/v2/latest.json"}}};
    return Answer{200, R"({"version":"0.6.0"})", {}};
  });
  auto got = update::httpGet(server.url("/latest"), "application/json", std::chrono::seconds(10), 1000);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"({"version":"0.6.0"})");
  EXPECT_THAT(server.seen().at(0).headers, HasSubstr("accept: application/json"));

  auto tooBig = update::httpGet(server.url("/v2/latest.json"), "application/json", std::chrono::seconds(10), 5);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().kind(), ErrorKind::Other);
  EXPECT_THAT(tooBig.error().message(), HasSubstr("larger than 5 bytes"));
}

TEST(WinHttpUpdate, AddressRulesMatchLinux) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://releases.example.com/latest.json", true}, Case{"http://127.0.0.1:5000/x", true},
                        Case{"http://localhost/x", true}, Case{"http://releases.example.com/x", false}}) {
    auto parts = update::parseUrl(c.url);
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(update::isAllowedUpdateAddress(*parts), c.allowed) << c.url;
  }
  EXPECT_FALSE(update::parseUrl("no scheme at all"));
}

}  // namespace
}  // namespace vorn
