#pragma once

// Paths kept as text (database rows, messages) are UTF-8 on every system. On Windows,
// std::filesystem reads a narrow string in the process code page, so text made by
// path::string() does not come back as the same path once it holds a non-ASCII character (a
// user folder such as "C:\Users\Zoë"). Crossing between the two goes through these.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathFromText(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vorn
