// The Windows program's bridge and page serving, against a fake page: the origin rule, every
// command's way to the dispatcher and back, events by label, and the policy on every file.
#include "shell/windows/web_bridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "shell/bridge_script.h"
#include "shell/web_page.h"

namespace vorn::shell {
namespace {

// Stands in for a window's page: source reports url, which tests change to mimic navigation, and
// onScreen reports visible, which decides whether state events wait.
class FakePage final : public PageView {
 public:
  std::string source() const override { return url; }
  // Parsed keeping the key order, which is part of the answer.
  void postMessage(const std::string& text) override { sent.push_back(ordered_json::parse(text)); }
  bool onScreen() const override { return visible; }

  std::string url{kAppPageUrl};
  bool visible = true;
  std::vector<ordered_json> sent;
};

// Gives each test a bridge with the page attached as main, using the dispatcher, tasks and opener
// inherited from CommandTest.
class WebBridgeTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    bridge.attach("main", page);
  }

  // Sends under the page's current source, so a test that changes page.url also changes what the
  // bridge sees.
  void invoke(std::int64_t id, const std::string& command, const json& args, const std::string& label = "main") {
    json message{{"kind", "invoke"}, {"id", id}, {"command", command}, {"args", args}};
    bridge.receive(label, page.source(), message.dump());
  }
  // Background commands, then their answers queued for the window thread.
  void settle() {
    // Loops until both are quiet, because a window-thread item can post more background work, and
    // a finished background task posts its answer to the window queue.
    while (tasks.runPosted() > 0 || !windowThread.empty()) {
      while (!windowThread.empty()) {
        auto work = std::move(windowThread.front());
        windowThread.pop_front();
        work();
      }
    }
  }

  std::deque<std::function<void()>> windowThread;
  FakePage page;
  // Declared after windowThread and page, so both exist when the bridge is built and outlive it.
  // The last argument queues work for the window thread without running it, so tests decide when
  // answers reach the page.
  WebBridge bridge{dispatcher, tasks, opener,
                   [this](std::function<void()> work) { windowThread.push_back(std::move(work)); }};
};

TEST_F(WebBridgeTest, EveryCommandIsAnsweredOnceUnderItsIdWhereItRuns) {
  std::int64_t id = 0;
  for (const std::string& name : dispatcher.names()) {
    const CommandSpec* spec = dispatcher.find(name);
    page.sent.clear();
    invoke(++id, name, json::object());
    // Background commands leave the window thread free until the pool has run them; a refused
    // call is answered at once wherever it would run.
    const bool atOnce = spec->runsOn == RunsOn::EventLoop || dispatcher.check(name, json::object()).has_value();
    EXPECT_EQ(page.sent.size(), atOnce ? 1u : 0u) << name;
    settle();
    ASSERT_EQ(page.sent.size(), 1u) << name;
    // After settling, exactly one answer arrives, under the id sent, holding exactly one of ok,
    // error or refused.
    EXPECT_EQ(page.sent[0]["id"], id) << name;
    const ordered_json& answer = page.sent[0]["answer"];
    ASSERT_TRUE(answer.is_object() && answer.size() == 1) << name << ": " << answer.dump();
    EXPECT_TRUE(answer.contains("ok") || answer.contains("error") || answer.contains("refused")) << name;
  }
}

TEST_F(WebBridgeTest, AnswersCarryTheDispatchersJson) {
  invoke(7, "get_state", nullptr);
  // The comparison is on dumped text, so the bridge must pass the envelope's key order through
  // unchanged.
  ASSERT_EQ(page.sent.size(), 1u);
  // The state's key order is the core's, as on Linux.
  EXPECT_EQ(page.sent[0]["answer"].dump(), dispatcher.call("get_state", nullptr).envelope().dump());

  // An unknown command, an argument of the wrong type and a command name that is not a string are
  // each answered under the message's own id, with a refused text naming the cause; the last has
  // no args at all.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"kind", "invoke"}, {"id", 8}, {"command", "no_such_command"}}, "no_such_command"},
      {{{"kind", "invoke"}, {"id", 9}, {"command", "open_external"}, {"args", {{"url", 5}}}}, "url"},
      {{{"kind", "invoke"}, {"id", 10}, {"command", 42}}, "expected a command name"},
  };
  for (const auto& [message, mention] : refused) {
    page.sent.clear();
    bridge.receive("main", kAppPageUrl, message.dump());
    ASSERT_EQ(page.sent.size(), 1u) << message.dump();
    EXPECT_EQ(page.sent[0]["id"], message["id"]);
    ASSERT_TRUE(page.sent[0]["answer"]["refused"].is_string()) << page.sent[0].dump();
    EXPECT_NE(page.sent[0]["answer"]["refused"].get<std::string>().find(mention), std::string::npos)
        << page.sent[0].dump();
  }
}

// Lookalike hosts, another port, plain http, the origin hidden in a query, an empty source and
// about:blank are all ignored: no invoke is answered and no link reaches the opener.
TEST_F(WebBridgeTest, OnlyTheAppOriginIsHeardOrWrittenTo) {
  for (const char* source :
       {"https://vorn.example.evil.test/index.html", "https://vorn.example:8443/index.html",
        "http://vorn.example/index.html", "https://evil.test/?https://vorn.example/", "", "about:blank"}) {
    page.sent.clear();
    bridge.receive("main", source, json{{"kind", "invoke"}, {"id", 1}, {"command", "get_state"}}.dump());
    bridge.receive("main", source, json{{"kind", "openLink"}, {"url", "https://example.org/"}}.dump());
    EXPECT_TRUE(page.sent.empty()) << source;
    EXPECT_FALSE(isAppOrigin(source)) << source;
  }
  EXPECT_TRUE(opener.opened.empty());
  // A page navigated away receives no event either.
  page.url = "https://evil.test/";
  // emit also checks where the page is now, so nothing is posted after it navigated away.
  bridge.emit("some-event", {{"a", 1}});
  EXPECT_TRUE(page.sent.empty());
}

TEST_F(WebBridgeTest, MalformedMessagesAreDroppedAndTheBridgeCarriesOn) {
  // A missing or string id, a non-string kind and an openLink without url are dropped unanswered,
  // as is any message for an unknown label; a valid invoke afterwards still gets its answer.
  for (const char* text :
       {"", "not json", "[]", "{}", R"({"kind":"invoke","command":"get_state"})",
        R"({"kind":"invoke","id":"1","command":"get_state"})", R"({"kind":7})", R"({"kind":"openLink"})"}) {
    bridge.receive("main", kAppPageUrl, text);
  }
  bridge.receive("nowhere", kAppPageUrl, json{{"kind", "invoke"}, {"id", 1}, {"command", "get_state"}}.dump());
  EXPECT_TRUE(page.sent.empty());
  invoke(3, "get_state", nullptr);
  EXPECT_EQ(page.sent.size(), 1u);
}

TEST_F(WebBridgeTest, LinksGoToTheDesktopOnlyForWebMailAndPhone) {
  for (const char* url : {"https://example.org/a", "http://example.org/", "mailto:a@example.org", "tel:+100",
                          "file:///C:/Windows/system32/calc.exe", "javascript:alert(1)", "ms-settings:"}) {
    bridge.receive("main", kAppPageUrl, json{{"kind", "openLink"}, {"url", url}}.dump());
  }
  // Only https, http, mailto and tel links reach the opener, in the order received; file,
  // javascript and ms-settings are dropped.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.org/a", "http://example.org/",
                                                     "mailto:a@example.org", "tel:+100"}));
}

TEST_F(WebBridgeTest, EventsReachWindowsByLabelAndStateWaitsForAHiddenWindow) {
  FakePage toast;
  bridge.attach("screenshot-toast", toast);
  bridge.emitTo("screenshot-toast", "screenshot://show", {{"id", 4}});
  EXPECT_TRUE(page.sent.empty());
  ASSERT_EQ(toast.sent.size(), 1u);
  EXPECT_EQ(toast.sent[0].dump(), R"({"event":"screenshot://show","payload":{"id":4}})");
  bridge.emitTo("no-such-window", "x", 1);

  // The hidden window gets other events at once but holds state events, keeping only the newest
  // ({n:2}) until shown delivers it once. The visible toast gets all three emits, bringing it to
  // four messages.
  page.visible = false;
  bridge.emit(kStateEvent, {{"n", 1}});
  bridge.emit(kStateEvent, {{"n", 2}});
  bridge.emit("other", true);
  EXPECT_EQ(toast.sent.size(), 4u);
  ASSERT_EQ(page.sent.size(), 1u);
  EXPECT_EQ(page.sent[0]["event"], "other");
  page.visible = true;
  bridge.shown("main");
  ASSERT_EQ(page.sent.size(), 2u);
  EXPECT_EQ(page.sent[1].dump(), R"({"event":"tracker://state","payload":{"n":2}})");
  bridge.shown("main");
  EXPECT_EQ(page.sent.size(), 2u);

  // A window closed while its background command ran gets nothing, and nothing breaks.
  invoke(5, "check_update", nullptr, "screenshot-toast");
  // Detaching before settle leaves the toast's answer with no page, so its count stays at four.
  bridge.detach("screenshot-toast");
  settle();
  EXPECT_EQ(toast.sent.size(), 4u);
}

// An empty path serves index.html, query and fragment are dropped before lookup, and the type
// follows the extension. Parent steps, encoded slashes, backslashes and any other host get a 404
// with text/plain and an empty body. Every answer carries the policy header.
TEST(ServeAppFile, EveryAnswerCarriesThePolicyAndFilesTheirType) {
  const std::map<std::string, std::string, std::less<>> files = {
      {"index.html", "<html>"}, {"assets/index.js", "js"}, {"assets/index.css", "css"}, {"assets/font.woff2", "f"}};
  // std::less<> lets the map find a string_view key without building a string.
  const ResourceLookup lookup = [&](std::string_view path) -> std::optional<std::string_view> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  struct Case {
    std::string uri;
    int status;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"https://vorn.example/", 200, "text/html", "<html>"},
      {"https://vorn.example/index.html", 200, "text/html", "<html>"},
      {"https://vorn.example/assets/index.js?v=2#x", 200, "text/javascript", "js"},
      {"https://vorn.example/assets/index.css", 200, "text/css", "css"},
      {"https://vorn.example/assets/font.woff2", 200, "font/woff2", "f"},
      {"https://vorn.example/missing.js", 404, "text/plain", ""},
      {"https://vorn.example/assets/../index.html", 404, "text/plain", ""},
      {"https://vorn.example/assets%2f..%2findex.html", 404, "text/plain", ""},
      {"https://vorn.example/..\\index.html", 404, "text/plain", ""},
      {"https://other.example/index.html", 404, "text/plain", ""},
      {"https://vorn.example.other.test/index.html", 404, "text/plain", ""},
  };
  const std::string policy = std::string("Content-Security-Policy: ") + kContentSecurityPolicy;
  for (const Case& c : cases) {
    const ServedFile served = serveAppFile(c.uri, lookup);
    EXPECT_EQ(served.status, c.status) << c.uri;
    EXPECT_EQ(served.body, c.body) << c.uri;
    EXPECT_NE(served.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << c.uri << served.headers;
    EXPECT_NE(served.headers.find(policy), std::string::npos) << c.uri;
  }
}

// The same awkward label goes to both calls, so this shows only that the page script holds the
// shared script's output unchanged, plus a call naming the app origin and the two message
// channels.
TEST(PageBridgeScript, RunsTheShellsBridgeForThisWindowOverTheChannel) {
  const std::string script = pageBridgeScript("a\"b</script>");
  EXPECT_NE(script.find(R"(("https://vorn.example", "vornInvoke", "vornOpenLink");)"), std::string::npos);
  EXPECT_NE(script.find(bridgeScript("a\"b</script>")), std::string::npos);
}

}  // namespace
}  // namespace vorn::shell
