#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::shell {

// What the command line asks for, decided before anything touches the display, the data
// folder or the database: the desktop starts Vorn without arguments, and the answers to
// --version and --help are the ones every Linux program gives.
struct CommandLine {
  // Set when the process ends at once with this status, after writing `out` to standard
  // output and `err` to standard error.
  std::optional<int> exitStatus;
  std::string out;
  std::string err;
  // "--automation": WebKit's WebDriver may drive the main window (test builds only).
  bool automation = false;
};

// `args` are the arguments after the program's name. `automationBuild`: whether this build
// accepts "--automation".
CommandLine parseCommandLine(std::span<const std::string_view> args, bool automationBuild);

// The version the program reports, the project's version.
std::string_view programVersion();

}  // namespace vorn::shell
