#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/commands.h"
#include "fakes.h"

namespace vorn {
namespace {

using testing::RecordingOpener;

struct LinkCase {
  const char* url;
  bool opened;
};

class OpenExternalTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OpenExternalTest, OnlyExactWebPrefixesReachTheOpener) {
  RecordingOpener opener;
  auto result = openExternal(opener, GetParam().url);
  if (GetParam().opened) {
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(opener.opened, std::vector<std::string>{GetParam().url});
  } else {
    // A refused URL never reaches the opener.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().toJson().dump(), R"({"code":"INTERNAL_ERROR","message":"Only web links can be opened"})");
    EXPECT_TRUE(opener.opened.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenExternalTest,
    ::testing::Values(LinkCase{"https://vorn.example/dashboard", true}, LinkCase{"http://localhost:5000/", true},
                      LinkCase{"http://", true}, LinkCase{"https://", true}, LinkCase{"HTTPS://vorn.example", false},
                      LinkCase{"Http://vorn.example", false}, LinkCase{"mailto:someone@vorn.example", false},
                      LinkCase{"file:///etc/passwd", false}, LinkCase{" https://x", false}, LinkCase{"http:/", false},
                      LinkCase{"", false}, LinkCase{"javascript:alert(1)", false}));

TEST(OpenExternal, TheOpenersRefusalIsAnInternalErrorWithItsMessage) {
  RecordingOpener opener;
  // `failWith` makes `open` fail after recording the URL, and the message is kept unchanged.
  opener.failWith = "No application is registered as handling this file";
  auto result = openExternal(opener, "https://vorn.example");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().toJson().dump(),
            R"({"code":"INTERNAL_ERROR","message":"No application is registered as handling this file"})");
}

using OpenExternalCommand = testing::CommandTest;

TEST_F(OpenExternalCommand, ReadsItsUrlArgument) {
  Dispatcher& d = dispatcher;
  EXPECT_EQ(d.call("open_external", json{{"url", "mailto:x@y"}}).envelope().dump(),
            R"({"error":{"code":"INTERNAL_ERROR","message":"Only web links can be opened"}})");
  EXPECT_EQ(d.call("open_external", json{{"url", "https://a.example"}}).envelope().dump(), R"({"ok":null})");
  // The refused `mailto` link was never recorded, so only the https URL is in the list.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://a.example"});
}

}  // namespace
}  // namespace vorn
