/*
 * Parses semantic version text into SemVer and orders two versions. parseSemVer checks and drops
 * build metadata after '+', then reads pre-release identifiers after '-', then requires exactly
 * three numeric parts. Numbers stay digit strings and are compared by length, then by text, which
 * is correct because leading zeros are refused. compareSemVer compares the three core numbers,
 * then whether a pre-release is present, then the identifiers in order.
 */
#include "core/update/semver.h"

#include <algorithm>

namespace vorn::update {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// A numeric part: digits, no leading zero unless it is "0".
bool isNumber(std::string_view s) { return allDigits(s) && (s.size() == 1 || s[0] != '0'); }

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty string gives one empty part. This
// lets the callers' checks reject empty fields.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool validIdentifiers(const std::vector<std::string_view>& ids) {
  return std::all_of(ids.begin(), ids.end(),
                     [](std::string_view id) { return !id.empty() && std::all_of(id.begin(), id.end(), isIdentChar); });
}

// Assumes digit strings without leading zeros, so a longer one is always larger. For example, "10"
// against "9" gives 1 from the length alone.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compareIdentifiers(std::string_view a, std::string_view b) {
  const bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) return compareNumbers(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
  // The '+' is handled first, so a '-' inside build metadata, as in "1.0.0+build-5", is never
  // taken as the start of a pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!validIdentifiers(split(text.substr(plus + 1), '.'))) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto ids = split(text.substr(dash + 1), '.');
    if (!validIdentifiers(ids)) return std::nullopt;
    for (auto id : ids) {
      // Numeric identifiers may not have leading zeros: "1.0.0-01" is refused, while "1.0.0-0a" is
      // accepted because it is alphanumeric.
      if (allDigits(id) && !isNumber(id)) return std::nullopt;
      v.preRelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3 || !std::all_of(core.begin(), core.end(), isNumber)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor}, std::pair{&a.patch, &b.patch}}) {
    if (int c = compareNumbers(*x, *y); c != 0) return c;
  }
  // A version with a pre-release ranks below the same version without one.
  if (a.preRelease.empty() || b.preRelease.empty()) {
    // For example, "1.0.0-rc.1" against "1.0.0": a's list is not empty and b's is, so the result
    // is -1.
    return a.preRelease.empty() == b.preRelease.empty() ? 0 : (a.preRelease.empty() ? 1 : -1);
  }
  size_t n = std::min(a.preRelease.size(), b.preRelease.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compareIdentifiers(a.preRelease[i], b.preRelease[i]); c != 0) return c;
  }
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  // When all shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace vorn::update
