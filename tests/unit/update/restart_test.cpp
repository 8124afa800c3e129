/*
 * Runs restartInto in a forked child, so replacing the process image does not end the test
 * program. It then checks what the new program receives and what a failed exec returns.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/update/restart.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process restarts into a script that reports its arguments, the environment and
// whether a descriptor the parent held open came along.
TEST(RestartTest, NewProgramKeepsTheEnvironmentAndGetsNoArgumentsOrDescriptors) {
  vorn::testing::TempDir dir;
  const auto script = dir / "next";
  const auto report = dir / "report";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "{ echo \"args=$#\"; echo \"arg0=$0\"; echo \"probe=$VORN_RESTART_PROBE\";\n"
           "  if [ -e /proc/$$/fd/$VORN_RESTART_FD ]; then echo fd=open; else echo fd=closed; fi; } > "
           "\"$VORN_REPORT\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms(0755));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(script.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    setenv("VORN_RESTART_PROBE", "kept", 1);
    setenv("VORN_RESTART_FD", std::to_string(fd).c_str(), 1);
    setenv("VORN_REPORT", report.c_str(), 1);
    (void)restartInto(script);
    // _exit skips the test framework's exit handlers in the child; reaching it, with 42, means
    // restartInto returned instead of running the script.
    _exit(42);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // args=0 shows that no arguments are passed beyond the program path, and fd=closed shows that
  // the descriptor opened without O_CLOEXEC did not reach the new program.
  EXPECT_EQ(slurp(report), "args=0\narg0=" + script.string() + "\nprobe=kept\nfd=closed\n");
}

TEST(RestartTest, FailedExecReturnsTheReason) {
  AppError error = restartInto("/nonexistent/vorn");
  EXPECT_EQ(error.code(), "INTERNAL_ERROR");
  EXPECT_EQ(error.message(), "Cannot restart into /nonexistent/vorn: No such file or directory");
}

}  // namespace
}  // namespace vorn
