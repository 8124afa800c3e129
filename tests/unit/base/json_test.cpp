/*
 * Checks the member readers on parsed JSON objects: how strictly optional and required accessors
 * check type and range, and that their errors name the member in quotes. Each optional reader
 * treats an absent member or null as "no value" rather than as an error.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// 0 and 4294967295 are both ends of the accepted range. Negative numbers, fractions, 4294967296,
// strings and booleans fail instead of being converted.
TEST(JsonMembers, UnsignedIsStrict) {
  struct Case {
    const char* doc;
    bool ok;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {R"({"n":5})", true, 5u},
      {R"({"n":0})", true, 0u},
      {R"({"n":4294967295})", true, 4294967295u},
      {R"({})", true, std::nullopt},
      {R"({"n":null})", true, std::nullopt},
      {R"({"n":-1})", false, std::nullopt},
      {R"({"n":2.5})", false, std::nullopt},
      {R"({"n":4294967296})", false, std::nullopt},
      {R"({"n":"5"})", false, std::nullopt},
      {R"({"n":true})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = member::optU32(json::parse(c.doc), "n");
    ASSERT_EQ(r.has_value(), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(*r, c.value) << c.doc;
    } else {
      EXPECT_EQ(r.error().code(), "INTERNAL_ERROR");
      // The message must contain the member name in double quotes so the failing field can be told
      // apart.
      EXPECT_NE(r.error().message().find("\"n\""), std::string::npos) << r.error().message();
    }
  }
}

// Wrong types fail just like absences do. expectObject passes when the member is missing from an
// object, but fails when the document itself is null.
TEST(JsonMembers, RequiredMembersNameWhatIsMissing) {
  const auto doc = json::parse(R"({"name":"x","flag":"yes"})");
  EXPECT_EQ(member::reqString(doc, "name").value(), "x");
  EXPECT_EQ(member::reqString(doc, "policy").error().message(), "missing member \"policy\"");
  EXPECT_FALSE(member::reqBool(doc, "flag"));
  EXPECT_FALSE(member::reqObject(doc, "name"));
  EXPECT_TRUE(member::expectObject(doc, "policy"));
  EXPECT_FALSE(member::expectObject(json(nullptr), "policy"));
}

TEST(JsonMembers, SignedAndNumbers) {
  // Holds INT64_MIN (the lowest accepted value), a fraction, and UINT64_MAX (which is above the
  // signed range).
  const auto doc = json::parse(R"({"a":-9223372036854775808,"b":1.5,"c":18446744073709551615})");
  EXPECT_EQ(member::reqI64(doc, "a").value(), INT64_MIN);
  EXPECT_FALSE(member::reqI64(doc, "b"));
  EXPECT_FALSE(member::reqI64(doc, "c"));
  // optNumber accepts a non-integer where reqI64 refused it.
  EXPECT_EQ(member::optNumber(doc, "b").value(), 1.5);
}

}  // namespace
}  // namespace vorn
