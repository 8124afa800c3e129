// Every command, called with missing, wrong-typed, huge and strange arguments, answers a
// value, an error object or a refusal, and the program carries on.
#include <string>
#include <vector>

#include "command_fixture.h"

namespace vorn::testing {
namespace {

// Deep enough to matter; nlohmann copies values recursively, and at 5000 levels the copies this
// test makes overflow the stack under ASan.
constexpr int kDepth = 1000;

json deeplyNested(int depth) {
  json value = "bottom";
  for (int i = 0; i < depth; ++i) {
    json wrapper = json::object();
    wrapper["a"] = std::move(value);
    value = std::move(wrapper);
  }
  return value;
}

json deeplyNestedArray(int depth) {
  json value = json::array();
  for (int i = 0; i < depth; ++i) {
    json wrapper = json::array();
    wrapper.push_back(std::move(value));
    value = std::move(wrapper);
  }
  return value;
}

// Values given in place of every argument (and every member of an object argument).
std::vector<std::pair<std::string, json>> strangeValues() {
  return {
      {"null", nullptr},
      {"true", true},
      {"zero", 0},
      {"negative", -1},
      {"huge integer", std::numeric_limits<std::uint64_t>::max()},
      {"float", 1e308},
      {"empty string", ""},
      {"10 MB string", std::string(10 * 1024 * 1024, 'x')},
      {"unicode", "\xF0\x9F\x98\x80 \xE2\x80\xAE \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
      {"NUL bytes", std::string("a\0b\0", 4)},
      {"control characters", "\r\n\t\x01\x1b[2J"},
      {"url-ish", "javascript:alert(1)"},
      {"file url", "file:///etc/passwd"},
      {"path traversal", "../../../../etc/passwd"},
      {"sql", "'; DROP TABLE outbox; --"},
      {"empty array", json::array()},
      {"empty object", json::object()},
      {"deep object", deeplyNested(kDepth)},
      {"deep array", deeplyNestedArray(kDepth)},
  };
}

// The whole-arguments shapes: not an object, or an object of the wrong members.
std::vector<std::pair<std::string, json>> argumentShapes() {
  return {
      {"no arguments", nullptr},
      {"empty object", json::object()},
      {"array", json::array({1, 2, 3})},
      {"string", "projectId"},
      {"number", 42},
      {"unknown members", json{{"unknown", 1}, {"", ""}, {std::string("\0", 1), "x"}}},
      {"deep", deeplyNested(kDepth)},
  };
}

class BadInputTest : public CommandTest {
 protected:
  // One call: exactly one of ok / error / refused, in the documented shape.
  void expectAnswer(const std::string& name, const json& args, const std::string& what) {
    SCOPED_TRACE(name + " with " + what);
    const ordered_json reply = dispatcher.call(name, args).envelope();
    ASSERT_TRUE(reply.is_object());
    ASSERT_EQ(reply.size(), 1u) << reply.dump().substr(0, 300);
    if (reply.contains("refused")) {
      EXPECT_TRUE(reply["refused"].is_string());
      EXPECT_FALSE(reply["refused"].get<std::string>().empty());
    } else if (reply.contains("error")) {
      const auto& e = reply["error"];
      ASSERT_TRUE(e.is_object()) << e.dump().substr(0, 300);
      EXPECT_TRUE(e.contains("code") && e["code"].is_string()) << e.dump().substr(0, 300);
      EXPECT_TRUE(e.contains("message") && e["message"].is_string()) << e.dump().substr(0, 300);
    } else {
      EXPECT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 300);
    }
    // The answer must also cross the bridge as text.
    EXPECT_NO_THROW((void)reply.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void callEverything() {
    const auto names = dispatcher.names();
    ASSERT_EQ(names.size(), 22u);
    const auto values = strangeValues();
    for (const auto& name : names) {
      const CommandSpec* spec = dispatcher.find(name);
      ASSERT_NE(spec, nullptr);
      for (const auto& [what, args] : argumentShapes()) expectAnswer(name, args, what);
      for (const auto& [what, value] : values) {
        // Every argument at once, then each alone with the others left out.
        json all = json::object();
        for (const ArgSpec& arg : spec->args) all[arg.name] = value;
        expectAnswer(name, all, "every argument " + what);
        for (const ArgSpec& arg : spec->args) {
          expectAnswer(name, json{{arg.name, value}}, arg.name + " alone " + what);
          if (arg.type != ArgType::Object) continue;
          json members = json::object();
          for (const ArgSpec& m : arg.members) members[m.name] = value;
          expectAnswer(name, json{{arg.name, members}}, arg.name + " members " + what);
        }
      }
      // Strings where strings belong, but strange ones.
      for (const auto& [what, value] : values) {
        if (!value.is_string()) continue;
        json strings = json::object();
        for (const ArgSpec& arg : spec->args) {
          if (arg.type == ArgType::String || arg.type == ArgType::OptionalString) strings[arg.name] = value;
          if (arg.type == ArgType::Bool) strings[arg.name] = true;
          if (arg.type == ArgType::Object) strings[arg.name] = json::object();
        }
        expectAnswer(name, strings, "well-typed " + what);
      }
    }
  }
};

TEST_F(BadInputTest, UnregisteredDeviceAnswersEveryCall) { callEverything(); }

TEST_F(BadInputTest, RegisteredDeviceAnswersEveryCall) {
  configure();
  callEverything();
  // Still usable afterwards.
  const auto state = call("get_state");
  ASSERT_TRUE(state.contains("ok")) << state.dump().substr(0, 300);
}

TEST_F(BadInputTest, UnknownAndStrangeCommandNames) {
  for (const std::string& name : {std::string(), std::string("\0get_state", 10), std::string("get_state\0", 10),
                                  std::string("GET_STATE"), std::string(1 << 20, 'a'), std::string("\xff\xfe")}) {
    expectAnswer(name, json::object(), "a strange name");
    EXPECT_TRUE(dispatcher.call(name, json::object()).envelope().contains("refused"));
  }
}

}  // namespace
}  // namespace vorn::testing
