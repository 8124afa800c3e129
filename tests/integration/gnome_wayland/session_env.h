#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::gnome {

// Takes over the variables of a session gnome_headless.sh started: its DIR/env holds
// `declare -x NAME="VALUE"` lines.
inline void loadSessionEnvironment(const std::filesystem::path& sessionDir) {
  std::ifstream in(sessionDir / "env");
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ', line.find(' ') + 1);
    const auto equals = line.find('=');
    if (space == std::string::npos || equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    setenv(line.substr(space + 1, equals - space - 1).c_str(), value.c_str(), 1);
  }
}

}  // namespace vorn::gnome
