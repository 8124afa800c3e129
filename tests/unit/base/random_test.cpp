/*
 * Checks the random helpers: uuidV4 strings must have the lowercase version-4 shape and be
 * distinct, and SystemRandom::uniform must stay within inclusive bounds.
 */
#include "core/base/random.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Uuid, IsLowerCaseVersion4) {
  // The third group must start with 4 (the version) and the fourth with one of 8, 9, a or b (the
  // variant).
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = uuidV4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Both ends are included: over 2000 draws from 5..9, all five values appear and none fall outside.
// Equal ends return that one value.
TEST(Random, UniformStaysInsideBothEnds) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto v = SystemRandom::instance().uniform(5, 9);
    ASSERT_GE(v, 5);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(SystemRandom::instance().uniform(7, 7), 7);
}

}  // namespace
}  // namespace vorn
