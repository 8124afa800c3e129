/*
 * Tests `parseCommandLine`. An empty `exitStatus` means the program should start. Status 0 with
 * text on standard output answers version and help. Status 2 with a message on standard error
 * refuses the line. The automation switch is accepted only when the build allows it.
 */
#include "shell/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace vorn::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The default of `false` parses as a shipped build would.
CommandLine parse(std::vector<std::string_view> args, bool automationBuild = false) {
  return parseCommandLine(args, automationBuild);
}

TEST(CommandLineTest, NoArgumentsStartsTheProgram) {
  const CommandLine line = parse({});
  EXPECT_FALSE(line.exitStatus);
  EXPECT_FALSE(line.automation);
}

TEST(CommandLineTest, VersionAndHelpAnswerOnStandardOutput) {
  const CommandLine version = parse({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, "vorn " + std::string(programVersion()) + "\n");
  EXPECT_THAT(version.err, IsEmpty());
  // The version text must be three dot-separated numbers, with nothing before or after.
  EXPECT_THAT(std::string(programVersion()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));

  for (std::string_view flag : {"--help", "-h"}) {
    const CommandLine help = parse({flag});
    EXPECT_EQ(help.exitStatus, 0) << flag;
    EXPECT_THAT(help.out, StartsWith("Usage: vorn [--version | --help]\n")) << flag;
    EXPECT_THAT(help.err, IsEmpty()) << flag;
  }
}

TEST(CommandLineTest, AnythingElseIsRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string_view> args;
    bool automationBuild;
    std::string mentions;
  };
  // The cases separate an unknown argument ("unrecognised") from a known one that arrives after a
  // complete request ("unexpected"). The empty string and "--version=" are unknown too, because
  // matching is exact.
  const std::vector<Case> cases = {
      {{"--verbose"}, false, "unrecognised argument '--verbose'"},
      {{"file.txt"}, false, "unrecognised argument 'file.txt'"},
      {{""}, false, "unrecognised argument ''"},
      {{"--version", "--help"}, false, "unexpected argument '--help'"},
      {{"--version="}, false, "unrecognised argument '--version='"},
      // A shipped build takes no test switch.
      {{"--automation"}, false, "unrecognised argument '--automation'"},
      {{"--automation", "--version"}, true, "unexpected argument '--version'"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse(c.args, c.automationBuild);
    EXPECT_EQ(line.exitStatus, 2) << c.mentions;
    EXPECT_THAT(line.out, IsEmpty()) << c.mentions;
    EXPECT_THAT(line.err, HasSubstr(c.mentions));
    // Every refusal, whatever its cause, points to the help switch.
    EXPECT_THAT(line.err, HasSubstr("vorn --help"));
  }
}

TEST(CommandLineTest, TestBuildsAcceptAutomation) {
  const CommandLine line = parse({"--automation"}, true);
  EXPECT_FALSE(line.exitStatus);
  EXPECT_TRUE(line.automation);
}

}  // namespace
}  // namespace vorn::shell
