/*
 * Turns the program's arguments into a CommandLine. No arguments means an ordinary start, and one
 * known flag gives an answer on standard output with status 0. Anything else gives status 2 with a
 * hint on standard error.
 */
#include "shell/command_line.h"

#include <utility>

#include <fmt/format.h>

namespace vorn::shell {

namespace {

constexpr std::string_view kUsage =
    "Usage: vorn [--version | --help]\n"
    "\n"
    "Vorn, a desktop time tracker. Started without arguments it opens its window, or brings\n"
    "the window of the copy already running to the front.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this text and exit\n";

CommandLine answer(std::string out) {
  CommandLine line;
  line.exitStatus = 0;
  line.out = std::move(out);
  return line;
}

CommandLine refuse(std::string_view why) {
  CommandLine line;
  line.exitStatus = 2;
  line.err = fmt::format("vorn: {}\nTry 'vorn --help' for more information.\n", why);
  return line;
}

}  // namespace

std::string_view programVersion() { return VORN_VERSION; }

CommandLine parseCommandLine(std::span<const std::string_view> args, bool automationBuild) {
  if (args.empty()) return {};
  // Only one argument is accepted, and the extra one is named first: "--bogus extra" reports
  // 'extra' as unexpected.
  if (args.size() > 1) {
    return refuse(fmt::format("unexpected argument '{}'", args[1]));
  }
  const std::string_view arg = args[0];
  if (arg == "--version") return answer(fmt::format("vorn {}\n", programVersion()));
  if (arg == "--help" || arg == "-h") return answer(std::string(kUsage));
  // In builds that don't accept it, --automation falls through and is refused as unrecognised.
  if (arg == "--automation" && automationBuild) {
    CommandLine line;
    line.automation = true;
    return line;
  }
  return refuse(fmt::format("unrecognised argument '{}'", arg));
}

}  // namespace vorn::shell
