// The Linux HTTP transport under the clients, where it adds to what libsoup does by itself: a
// time limit on the whole exchange rather than on each read, and redirects for downloads
// followed within their rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ingest/ingest_client.h"
#include "core/update/http.h"
#include "platform/http_exchange.h"
#include "tests/integration/ingest/scripted_server.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using vorn::testing::Reply;
using vorn::testing::ScriptedServer;

TEST(HttpTransport, TheTimeLimitCoversTheWholeExchange) {
  // An answer that keeps coming, a byte every 50 ms: no single read waits long.
  httplib::Server server;
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write("x", 1);
    });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow";
  std::size_t received = 0;
  net::HttpExchange x;
  x.url = url;
  x.timeout = std::chrono::milliseconds(600);
  x.onBody = [&](std::string_view piece) -> Status {
    received += piece.size();
    return ok();
  };
  auto status = net::httpExchange(x);
  server.stop();
  thread.join();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::Network);
  EXPECT_THAT(status.error().message(), HasSubstr("Timeout was reached"));
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, 1000u);
}

TEST(HttpTransport, DownloadsFollowAtMostFiveRedirectsToHttpOrHttps) {
  ScriptedServer server;
  for (int i = 0; i < 6; ++i) {
    server.on("GET", "/r" + std::to_string(i),
              Reply{302, "", "text/plain", {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  server.on("GET", "/r6", Reply{200, R"({"version":"0.6.0"})", "application/json", {}});
  server.on("GET", "/elsewhere", Reply{301, "", "text/plain", {{"Location", "ftp://127.0.0.1/latest.json"}}});

  struct Case {
    const char* path;
    const char* failure;  // nullptr: the document arrives
  };
  for (const Case& c : {Case{"/r1", nullptr}, Case{"/r0", "Number of redirects hit maximum amount"},
                        Case{"/elsewhere", "Unsupported protocol"}}) {
    SCOPED_TRACE(c.path);
    auto got = update::httpGet(server.url() + c.path, "application/json", std::chrono::seconds(10), 1000);
    if (c.failure == nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(got->body, R"({"version":"0.6.0"})");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), ErrorKind::Other);
      EXPECT_THAT(got.error().message(), HasSubstr(c.failure));
    }
  }
  EXPECT_EQ(server.requestsTo("/r1").at(0).header("Accept"), "application/json");

  // The ingest client takes a redirect as its answer.
  const std::size_t followed = server.requestsTo("/r2").size();
  IngestClient client;
  auto answer = client.send(HttpRequest{HttpMethod::Get, server.url() + "/r1", {}, "", false, true});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(server.requestsTo("/r2").size(), followed);
}

}  // namespace
}  // namespace vorn
