// The ingest client against a scripted server on loopback: addressing, headers, the response
// reader's error mapping, transport failures and the upload.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"
#include "tests/integration/ingest/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vorn::testing::closedPort;
using vorn::testing::dataReply;
using vorn::testing::errorReply;
using vorn::testing::Reply;
using vorn::testing::ScriptedServer;

// A fixed device key. Several tests check that no error message contains it.
constexpr const char* kKey = "k3y-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Every config uses device id dev-1, the value expected in x-device-id.
DeviceConfig configFor(const std::string& apiUrl) { return DeviceConfig{apiUrl, "dev-1", "co-1", "mem-1"}; }

TEST(IngestClient, TrailingSlashesAreRemovedAndIngestHeadersSent) {
  ScriptedServer server;
  server.on("GET", "/ingest/v1/policy", dataReply(nlohmann::json::object()));
  server.on("POST", "/ingest/v1/heartbeat", dataReply(nlohmann::json::object()));
  IngestClient client;
  // No slash, one slash and three trailing slashes must all reach /ingest/v1/policy.
  for (const std::string suffix : {"", "/", "///"}) {
    auto data = client.ingest(HttpMethod::Get, configFor(server.url() + suffix), kKey, "/policy");
    ASSERT_TRUE(data) << suffix << ": " << data.error().message();
  }
  const ordered_json body{{"a", 1}};
  ASSERT_TRUE(client.ingest(HttpMethod::Post, configFor(server.url() + "//"), kKey, "/heartbeat", &body));

  const auto requests = server.requests();
  // Three GETs from the loop plus one POST.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_THAT(r.path, StartsWith("/ingest/v1/"));
    EXPECT_EQ(r.header("x-device-id"), "dev-1");
    EXPECT_EQ(r.header("authorization"), std::string("Device ") + kKey);
    EXPECT_EQ(r.header("User-Agent"), "VornDesktop/0.1.0");
  }
  // A GET without a body sends no content-type. The POST sends its body as compact JSON.
  EXPECT_FALSE(requests[0].hasHeader("content-type"));
  EXPECT_EQ(requests[3].header("content-type"), "application/json");
  EXPECT_EQ(requests[3].body, R"({"a":1})");
}

// status is 0 where the error carries none.
struct AnswerCase {
  const char* name;
  Reply reply;
  ErrorKind kind;
  std::string code;
  std::string message;
  std::uint16_t status;
};

TEST(IngestClient, ErrorAnswersMapToKinds) {
  const std::vector<AnswerCase> cases = {
      {"html 500", Reply{500, "<html>oops</html>", "text/html", {}}, ErrorKind::Api, "HTTP_ERROR", "Request failed",
       500},
      {"empty 401", Reply{401, "", "text/plain", {}}, ErrorKind::Api, "HTTP_ERROR", "Request failed", 401},
      {"server code", errorReply(409, "TIMER_CONFLICT", "Another timer runs"), ErrorKind::Api, "TIMER_CONFLICT",
       "Another timer runs", 409},
      {"403 forbidden is plain Api", errorReply(403, "FORBIDDEN", "No"), ErrorKind::Api, "FORBIDDEN", "No", 403},
      {"numeric code", Reply{400, R"({"error":{"code":7,"message":"bad"}})", "application/json", {}}, ErrorKind::Api,
       "HTTP_ERROR", "bad", 400},
      {"error not an object", Reply{422, R"({"error":"bad"})", "application/json", {}}, ErrorKind::Api, "HTTP_ERROR",
       "Request failed", 422},
      {"blocked 403", errorReply(403, "DEVICE_BLOCKED", "server text"), ErrorKind::DeviceBlocked, "DEVICE_BLOCKED",
       "This device is blocked from tracking", 0},
      {"blocked 400", errorReply(400, "DEVICE_BLOCKED", "x"), ErrorKind::DeviceBlocked, "DEVICE_BLOCKED",
       "This device is blocked from tracking", 0},
      {"redirect is not followed", Reply{302, "", "text/plain", {{"Location", "/elsewhere"}}}, ErrorKind::Api,
       "HTTP_ERROR", "Request failed", 302},
  };
  ScriptedServer server;
  IngestClient client;
  for (const auto& c : cases) {
    // Each case replaces the reply of the same route, and the same server and client are reused.
    server.on("GET", "/ingest/v1/policy", c.reply);
    auto data = client.ingest(HttpMethod::Get, configFor(server.url()), kKey, "/policy");
    ASSERT_FALSE(data) << c.name;
    EXPECT_EQ(data.error().kind(), c.kind) << c.name;
    EXPECT_EQ(data.error().code(), c.code) << c.name;
    EXPECT_EQ(data.error().message(), c.message) << c.name;
    EXPECT_EQ(data.error().status(), c.status) << c.name;
  }
  // The redirect target was never requested.
  EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
}

TEST(IngestClient, SuccessAnswersGiveDataOrNull) {
  ScriptedServer server;
  IngestClient client;
  const auto fetch = [&](Reply reply) {
    server.on("GET", "/ingest/v1/policy", reply);
    return client.ingest(HttpMethod::Get, configFor(server.url()), kKey, "/policy");
  };

  // An empty 200 body gives JSON null rather than an error. Decoding that into a BatchResponse
  // then fails as INTERNAL_ERROR of kind Other.
  auto empty = fetch(Reply{200, "", "text/plain", {}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_null());
  auto undecodable = decodeAs<BatchResponse>(*empty);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), ErrorKind::Other);
  EXPECT_EQ(undecodable.error().code(), "INTERNAL_ERROR");

  // A success body without a data member also gives null.
  auto noData = fetch(Reply{200, R"({"accepted":1})", "application/json", {}});
  ASSERT_TRUE(noData);
  EXPECT_TRUE(noData->is_null());

  auto policy = fetch(dataReply({{"idleThresholdMinutes", 9}}));
  ASSERT_TRUE(policy);
  auto decoded = decodeAs<Policy>(*policy);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->idleThresholdMinutes, 9u);

  // The client passes a negative idleThresholdMinutes through; only the decode rejects it, naming
  // the field.
  auto badPolicy = fetch(dataReply({{"idleThresholdMinutes", -1}}));
  ASSERT_TRUE(badPolicy);
  auto rejected = decodeAs<Policy>(*badPolicy);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), ErrorKind::Other);
  EXPECT_THAT(rejected.error().message(), HasSubstr("idleThresholdMinutes"));
}

TEST(IngestClient, RefusedConnectionIsNetworkWithCause) {
  IngestClient client;
  auto data =
      client.ingest(HttpMethod::Get, configFor("http://127.0.0.1:" + std::to_string(closedPort())), kKey, "/policy");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), ErrorKind::Network);
  EXPECT_EQ(data.error().code(), "NETWORK_ERROR");
  // The library's summary, then the underlying cause after ": ".
  EXPECT_THAT(data.error().message(), StartsWith("Network unavailable: Couldn't connect to server: "));
  EXPECT_THAT(data.error().message(), HasSubstr("Failed to connect to 127.0.0.1 port"));
  // The key must not leak into the message.
  EXPECT_THAT(data.error().message(), Not(HasSubstr(kKey)));
}

TEST(IngestClient, ServerThatNeverAnswersTimesOut) {
  // Listening but never accepting: the connection completes in the backlog and no byte comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog of 4 lets the connection complete without an accept.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  // The default is 30 s. This client uses 200 ms so the test ends quickly.
  EXPECT_EQ(ClientSettings{}.timeout, std::chrono::seconds(30));
  IngestClient client(ClientSettings{"VornDesktop/0.1.0", std::chrono::milliseconds(200)});
  auto data = client.ingest(HttpMethod::Get, configFor("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))),
                            kKey, "/policy");
  ::close(fd);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), ErrorKind::Network);
  EXPECT_THAT(data.error().message(), HasSubstr("Timeout was reached"));
}

TEST(IngestClient, CredentialsNeverGoOverPlainHttpToOtherHosts) {
  IngestClient client;
  // A remote host over plain http, another scheme and an unparsable URL are all refused before
  // sending, as Network errors that leave out the key.
  for (const std::string url : {"http://example.invalid", "http://10.0.0.1:5000", "ftp://127.0.0.1/", "not a url"}) {
    auto data = client.ingest(HttpMethod::Get, configFor(url), kKey, "/policy");
    ASSERT_FALSE(data) << url;
    EXPECT_EQ(data.error().kind(), ErrorKind::Network) << url;
    EXPECT_THAT(data.error().message(), HasSubstr("Refusing to send credentials")) << url;
    EXPECT_THAT(data.error().message(), Not(HasSubstr(kKey))) << url;
  }
}

TEST(IngestClient, UnsendableHeaderValueIsNetworkWithoutTheValue) {
  ScriptedServer server;
  IngestClient client;
  // The CR LF would start a new header line. The request must fail before reaching the server,
  // without echoing the key.
  const std::string badKey = "secret\r\nx-evil: 1";
  auto data = client.ingest(HttpMethod::Get, configFor(server.url()), badKey, "/policy");
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), ErrorKind::Network);
  EXPECT_THAT(data.error().message(), Not(HasSubstr("secret")));
  EXPECT_TRUE(server.requests().empty());
}

TEST(IngestClient, UploadPutsBytesWithoutDeviceHeaders) {
  ScriptedServer server;
  server.on("PUT", "/bucket/img.jpg", Reply{200, "ignored", "text/plain", {}});
  server.on("PUT", "/bucket/denied.jpg", Reply{403, "<Error/>", "application/xml", {}});
  server.on("PUT", "/bucket/odd.jpg", Reply{599, "", "text/plain", {}});
  IngestClient client;
  const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0x00, 0x01, 0xFF, 0xD9};

  // A 200 with any body counts as a successful upload.
  ASSERT_TRUE(client.upload_file(server.url() + "/bucket/img.jpg", "image/jpeg", bytes));
  const auto put = server.requestsTo("/bucket/img.jpg").at(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.header("content-type"), "image/jpeg");
  EXPECT_EQ(put.header("User-Agent"), "VornDesktop/0.1.0");
  EXPECT_EQ(put.body, std::string(bytes.begin(), bytes.end()));
  // The device id and key are not sent to the storage URL.
  EXPECT_FALSE(put.hasHeader("x-device-id"));
  EXPECT_FALSE(put.hasHeader("authorization"));

  auto denied = client.upload_file(server.url() + "/bucket/denied.jpg", "image/jpeg", bytes);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::Network);
  // A failed upload status is a Network error that names the status and its reason phrase. 599 has
  // no phrase, so only the number appears.
  EXPECT_EQ(denied.error().message(), "Network unavailable: Upload failed with status 403 Forbidden");

  auto odd = client.upload_file(server.url() + "/bucket/odd.jpg", "image/jpeg", bytes);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "Network unavailable: Upload failed with status 599");
}

TEST(IngestClient, UploadToAnotherSchemeFailsAndWritesNothing) {
  vorn::testing::TempDir dir;
  const auto target = dir / "written.jpg";
  IngestClient client;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto result = client.upload_file("file://" + target.string(), "image/jpeg", bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// A field of /proc/self/status in kB, or -1.
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Lines look like "VmRSS:   1234 kB". stol skips the blanks after the colon and stops at the
    // space before kB.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Resets the peak resident size to the current one where the kernel allows it, and answers
// the figure the later peak is compared with.
long peakBaseKb() {
  // Writing 5 to clear_refs resets VmHWM to the current resident size, which then becomes the
  // baseline. If the write fails, the existing peak is used instead. The flush makes a failed
  // write show in the stream state.
  if (std::ofstream("/proc/self/clear_refs") << "5" << std::flush) return statusKb("VmRSS");
  return statusKb("VmHWM");
}

TEST(IngestClient, HugeAnswersAreNeitherKeptNorBuffered) {
  // 100 << 20 = 104,857,600 bytes.
  constexpr std::size_t k100MB = std::size_t{100} << 20;
  ScriptedServer server;
  // Each reply streams a 100 MB body. The first announces its length; the other two do not, and
  // are sent chunked.
  server.on("GET", "/ingest/v1/policy", Reply{200, "", "application/json", {}, k100MB, /*announceLength=*/true});
  server.on("POST", "/ingest/v1/events/batch", Reply{500, "", "application/json", {}, k100MB, false});
  server.on("PUT", "/bucket/img.jpg", Reply{200, "", "text/plain", {}, k100MB, false});
  IngestClient client;
  const auto config = configFor(server.url());
  const ordered_json body = {{"events", ordered_json::array()}};
  const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xD9};

  struct Case {
    const char* what;
    std::function<Status()> call;
    int status;  // of the RESPONSE_TOO_LARGE error; 0: the call succeeds
  };
  const Case cases[] = {
      {"JSON answer with its length announced",
       [&]() -> Status { return client.ingest(HttpMethod::Get, config, kKey, "/policy").map([](json) {}); }, 200},
      {"chunked JSON error answer",
       [&]() -> Status {
         return client.ingest(HttpMethod::Post, config, kKey, "/events/batch", &body).map([](json) {});
       },
       500},
      {"storage answer to an upload",
       [&] { return client.upload_file(server.url() + "/bucket/img.jpg", "image/jpeg", bytes); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is measured from its own baseline, so one case's growth cannot hide another's.
    const long base = peakBaseKb();
    ASSERT_GT(base, 0);
    const Status result = c.call();
    const long grownKb = statusKb("VmHWM") - base;
    // Growth must stay under 10 MB (10 * 1024 kB), a tenth of the body.
    EXPECT_LT(grownKb, 10 * 1024) << "resident memory grew by " << grownKb << " kB";
    ::testing::Test::RecordProperty(std::string("grownKb: ") + c.what, std::to_string(grownKb));
    // The upload succeeds without keeping its answer. The JSON calls fail as RESPONSE_TOO_LARGE
    // carrying the answer's status, 200 or 500.
    if (c.status == 0) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::Api);
      EXPECT_EQ(result.error().code(), "RESPONSE_TOO_LARGE");
      EXPECT_EQ(result.error().status(), c.status);
    }
  }
}

}  // namespace
}  // namespace vorn
