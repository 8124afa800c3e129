#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::update {

// A semantic version (2.0): MAJOR.MINOR.PATCH, optional pre-release identifiers after "-",
// optional build metadata after "+" (read and ignored for ordering). Numbers are kept as
// their digits, so any length compares correctly.
struct SemVer {
  std::string major, minor, patch;
  std::vector<std::string> preRelease;
};

std::optional<SemVer> parseSemVer(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace vorn::update
