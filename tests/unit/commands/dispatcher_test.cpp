/*
 * Checks the command dispatcher on its own: which commands it registers and whether each runs in
 * the background or on the event loop, how `check` refuses bad arguments with text, and how `call`
 * wraps a handler's value, its `AppError` or its exception into the reply envelope. The table test
 * only calls `check`, which parses no handler output and needs no tracker state. The other tests
 * go through `call` and compare the dumped envelope, which holds an `ok`, `error` or `refused`
 * key. `setHandler` swaps in a test handler before a call.
 */
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/commands.h"

namespace vorn {
namespace {

using DispatcherTest = testing::CommandTest;

TEST_F(DispatcherTest, RegistersTheCommandsWithWhereTheyRun) {
  // The two lists below name 7 and 13 commands, so 20 of these 22 registered names also have their
  // thread checked here.
  EXPECT_EQ(dispatcher.names().size(), 22u);
  for (const char* name : {"sign_out", "register_device", "screenshot_images", "open_screenshot_viewer", "check_update",
                           "install_update", "request_capture_grant"}) {
    // The ASSERT ends this test before the next line dereferences a null result from `find`, and
    // the streamed name shows which entry failed.
    ASSERT_NE(dispatcher.find(name), nullptr) << name;
    EXPECT_EQ(dispatcher.find(name)->runsOn, RunsOn::Background) << name;
  }
  // Every command in this list must run on the event loop, including the ones that only wake the
  // sync loop or close a window.
  for (const char* name : {"get_state", "start_timer", "pause_timer", "resume_timer", "stop_timer", "resolve_idle",
                           "force_sync", "set_preferences", "open_external", "screenshot_review", "discard_screenshot",
                           "hide_screenshot_toast", "hide_screenshot_viewer"}) {
    ASSERT_NE(dispatcher.find(name), nullptr) << name;
    EXPECT_EQ(dispatcher.find(name)->runsOn, RunsOn::EventLoop) << name;
  }
}

// One table row: the command, its arguments as JSON text that is parsed inside the test, and the
// exact refusal text expected.
struct ArgCase {
  const char* command;
  const char* args;     // JSON text
  const char* refusal;  // nullptr: accepted
};

// Each table row is its own test instance, so each gets a fresh fixture and dispatcher.
class ArgCheckTest : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgCheckTest, RefusesMissingOrMistypedArgumentsBeforeTheHandler) {
  const ArgCase& c = GetParam();
  // `check` only validates. An absent optional means the arguments are accepted, and a present one
  // holds the refusal text.
  auto refusal = dispatcher.check(c.command, json::parse(c.args));
  if (c.refusal == nullptr) {
    // gtest streams the message only when the expectation fails, so `*refusal` is read only when a
    // refusal is present.
    EXPECT_FALSE(refusal.has_value()) << *refusal;
  } else {
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, c.refusal);
  }
}

// The rows show the rules `check` keeps. Null, an empty object or unknown extra keys pass for a
// command without arguments, but an array does not. A missing required key is named. A wrong type
// names the expected type, and an optional key accepts null. Preference members are checked by
// name. With both `projectId` and `projectName` mistyped, only `projectId` is reported. An unknown
// command is refused before its arguments are looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgCheckTest,
    ::testing::Values(
        ArgCase{"get_state", "null", nullptr}, ArgCase{"get_state", "{}", nullptr},
        ArgCase{"get_state", "{\"extra\":1}", nullptr},
        ArgCase{"get_state", "[]", "invalid args for command `get_state`: expected an object of named arguments"},
        ArgCase{"resolve_idle", "{\"discard\":true}", nullptr},
        ArgCase{"resolve_idle", "{\"discard\":\"yes\"}",
                "invalid args `discard` for command `resolve_idle`: expected a boolean"},
        ArgCase{"resolve_idle", "{\"discard\":null}",
                "invalid args `discard` for command `resolve_idle`: expected a boolean"},
        ArgCase{"resolve_idle", "{}",
                "invalid args `discard` for command `resolve_idle`: missing required key `discard`"},
        ArgCase{"start_timer", "{\"projectId\":\"p\",\"projectName\":\"P\"}", nullptr},
        ArgCase{"start_timer", "{\"projectId\":\"p\",\"projectName\":\"P\",\"taskId\":null,\"taskName\":\"T\"}",
                nullptr},
        ArgCase{"start_timer", "{\"projectId\":\"p\",\"projectName\":\"P\",\"taskId\":7}",
                "invalid args `taskId` for command `start_timer`: expected a string or null"},
        ArgCase{"start_timer", "{\"projectName\":\"P\"}",
                "invalid args `projectId` for command `start_timer`: missing required key `projectId`"},
        ArgCase{"start_timer", "{\"projectId\":1,\"projectName\":2}",
                "invalid args `projectId` for command `start_timer`: expected a string"},
        ArgCase{"sign_out", "{}", nullptr}, ArgCase{"sign_out", "{\"discardUndelivered\":true}", nullptr},
        ArgCase{"sign_out", "{\"discardUndelivered\":\"yes\"}",
                "invalid args `discardUndelivered` for command `sign_out`: expected a boolean or null"},
        ArgCase{"set_preferences", "{\"preferences\":{}}", nullptr},
        ArgCase{"set_preferences", "{\"preferences\":{\"screenshotNotify\":false,\"screenshotSound\":null}}", nullptr},
        ArgCase{"set_preferences", "{\"preferences\":[]}",
                "invalid args `preferences` for command `set_preferences`: expected an object"},
        ArgCase{"set_preferences", "{\"preferences\":{\"screenshotSound\":\"on\"}}",
                "invalid args `preferences` for command `set_preferences`: member `screenshotSound`: expected a "
                "boolean or null"},
        ArgCase{"register_device", "{\"apiUrl\":\"a\",\"accessToken\":\"t\",\"companyId\":\"c\"}",
                "invalid args `displayName` for command `register_device`: missing required key `displayName`"},
        ArgCase{"discard_screenshot", "{\"captureId\":5}",
                "invalid args `captureId` for command `discard_screenshot`: expected a string"},
        ArgCase{"open_external", "{}", "invalid args `url` for command `open_external`: missing required key `url`"},
        ArgCase{"launch_rockets", "{}", "unknown command `launch_rockets`"}));

// A handler's `AppError` comes back as an object with code and message under `error`, while a
// failed argument check comes back as plain text under `refused`.
TEST_F(DispatcherTest, HandlerErrorsBecomeTheErrorObjectAndRefusalsStayText) {
  dispatcher.setHandler("pause_timer", [](const Args&) -> Result<ordered_json> {
    return fail(AppError::invalidState("No timer running"));
  });
  EXPECT_EQ(dispatcher.call("pause_timer", nullptr).envelope().dump(),
            R"({"error":{"code":"INVALID_STATE","message":"No timer running"}})");

  // `"yes"` is not a boolean, so this call stops at the argument check.
  EXPECT_EQ(dispatcher.call("resolve_idle", json{{"discard", "yes"}}).envelope().dump(),
            R"({"refused":"invalid args `discard` for command `resolve_idle`: expected a boolean"})");
}

TEST_F(DispatcherTest, TheHandlerSeesCheckedArguments) {
  bool seen = false;
  // The handler reads `discard` directly as a boolean, relying on `call` having checked it first.
  dispatcher.setHandler("resolve_idle", [&](const Args& args) -> Result<ordered_json> {
    seen = args.boolean("discard");
    return ordered_json{{"status", "stopped"}};
  });
  Reply reply = dispatcher.call("resolve_idle", json{{"discard", true}});
  EXPECT_TRUE(seen);
  EXPECT_EQ(reply.envelope().dump(), R"({"ok":{"status":"stopped"}})");
  // `setHandler` answers false for a name that was never registered, so it cannot add commands.
  EXPECT_FALSE(dispatcher.setHandler("no_such_command", nullptr));
}

// `call` catches the thrown exception and reports it as `INTERNAL_ERROR`, with the exception's
// text as the message.
TEST_F(DispatcherTest, AnExceptionInAHandlerIsAnInternalError) {
  dispatcher.setHandler("stop_timer", [](const Args&) -> Result<ordered_json> { throw std::runtime_error("boom"); });
  EXPECT_EQ(dispatcher.call("stop_timer", nullptr).envelope().dump(),
            R"({"error":{"code":"INTERNAL_ERROR","message":"boom"}})");
}

// These commands use the handlers registered by default. `force_sync` counts one wake per call
// whether its arguments are null or an empty object, so two calls give 2.
TEST_F(DispatcherTest, ShellHandlersWakeAndClose) {
  EXPECT_EQ(dispatcher.call("force_sync", nullptr).envelope().dump(), R"({"ok":null})");
  EXPECT_EQ(dispatcher.call("force_sync", json::object()).envelope().dump(), R"({"ok":null})");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(dispatcher.call("hide_screenshot_toast", nullptr).envelope().dump(), R"({"ok":null})");
  EXPECT_EQ(dispatcher.call("hide_screenshot_viewer", nullptr).envelope().dump(), R"({"ok":null})");
  // Both hide commands destroy their windows rather than hiding them, and the labels are recorded
  // in call order.
  EXPECT_EQ(windows.destroyed(), (std::vector<std::string>{"screenshot-toast", "screenshot-viewer"}));
}

}  // namespace
}  // namespace vorn
