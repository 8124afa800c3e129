/*
 * Checks parseSemVer and compareSemVer against semantic versioning's precedence rules: prerelease
 * ordering, numeric against alphanumeric identifiers, ignored build metadata, and the forms the
 * grammar forbids.
 */
#include <gtest/gtest.h>

#include "core/update/semver.h"

namespace vorn::update {
namespace {

// Only for inputs that parse; the sign of the result gives the order, with zero for equal
// precedence.
int cmp(const char* a, const char* b) { return compareSemVer(parseSemVer(a).value(), parseSemVer(b).value()); }

TEST(SemVerTest, OrdersByPrecedence) {
  // Each entry ranks strictly below the next (the ordering example of semantic versioning).
  const char* ascending[] = {"0.4.10",
                             "0.5.0-alpha",
                             "0.5.0-alpha.1",
                             "0.5.0-alpha.beta",
                             "0.5.0-beta",
                             "0.5.0-beta.2",
                             "0.5.0-beta.11",
                             "0.5.0-rc.1",
                             "0.5.0",
                             "0.5.1",
                             "0.10.0",
                             "1.0.0",
                             "2.0.0",
                             "10.0.0",
                             "99999999999999999999.0.0"};
  // Checks each neighbouring pair in both directions. The last entry exceeds 2^64 - 1 (about
  // 1.8e19), so major numbers must compare correctly beyond 64-bit range.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(cmp(ascending[i], ascending[i + 1]), 0);
    EXPECT_GT(cmp(ascending[i + 1], ascending[i]), 0);
  }
}

TEST(SemVerTest, BuildMetadataIsIgnored) {
  EXPECT_EQ(cmp("0.5.0+build.7", "0.5.0"), 0);
  EXPECT_EQ(cmp("0.6.0-rc.1+a", "0.6.0-rc.1+b"), 0);
}

TEST(SemVerTest, RejectsWhatIsNotASemanticVersion) {
  // Leading zeros in numbers or numeric prerelease identifiers, empty identifiers, underscores,
  // non-ASCII letters and trailing spaces all fail, while leading zeros in build metadata (+001)
  // pass.
  for (const char* bad : {"", "0.5", "0.5.0.1", "v0.5.0", "05.0.0", "0.05.0", "0.5.-1", "0.5.0-", "0.5.0-01",
                          "0.5.0-a..b", "0.5.0+", "0.5.0+a_b", "0.5.0 ", "a.b.c", "1.2.3-béta"}) {
    EXPECT_FALSE(parseSemVer(bad)) << bad;
  }
  for (const char* good : {"0.0.0", "1.2.3-0", "1.2.3-x-y.7", "1.2.3+001", "1.2.3-alpha+sha.5114f85"}) {
    EXPECT_TRUE(parseSemVer(good)) << good;
  }
}

}  // namespace
}  // namespace vorn::update
