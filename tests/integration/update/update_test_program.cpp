// Stands in for the installed program in the update tests: an ELF x86-64 executable that, like
// the app, is its own update watchdog when asked and reports a healthy start after an update.
// Run normally, it copies its own bytes to $VORN_REPORT (so a test sees which file ran) and
// exits.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/update/watchdog.h"

int main(int argc, char** argv) {
  using namespace vorn::update;
  if (isWatchdogInvocation(argc, argv)) return runWatchdog(argc, argv);
  StartupHealth health = StartupHealth::fromEnvironment();
  if (const char* report = std::getenv("VORN_REPORT")) {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::ostringstream bytes;
    bytes << self.rdbuf();
    const std::string tmp = std::string(report) + ".tmp";
    std::ofstream(tmp, std::ios::binary) << bytes.str();
    std::filesystem::rename(tmp, report);
  }
  health.confirm();
  return 0;
}
