#pragma once

#include <chrono>
#include <string_view>

#include "core/base/result.h"
#include "core/update/updater.h"

namespace vorn::update {

// The first argument that makes the program its own update watchdog (see runWatchdog).
inline constexpr std::string_view kWatchdogArgument = "--update-watchdog";
// Names the descriptor on which a restarted program reports its healthy start.
inline constexpr const char* kHealthFdVariable = "VORN_UPDATE_HEALTH_FD";
inline constexpr std::chrono::milliseconds kHealthyStartLimit = std::chrono::seconds(30);

// Starts the watchdog of a restart into `installed` from the kept previous program, and
// returns this side of the report channel (close-on-exec). The watchdog runs detached, in its
// own session, with stdin, stdout and stderr on /dev/null; nothing of it is left to reap.
Result<int> startWatchdog(const InstalledUpdate& installed, std::chrono::milliseconds limit = kHealthyStartLimit);

// Tells the watchdog that the restart did not happen (the caller keeps running and puts the
// previous program back itself), and closes the channel.
void standDown(int channel);

// Whether the command line asks for the watchdog.
bool isWatchdogInvocation(int argc, char** argv);

// The watchdog, run from the previous program's main() before anything else. The channel is
// descriptor 3. It waits for the restarted process's report: a healthy start removes the kept
// previous program; a restart that did not happen ends the watch; a process that closes the
// channel without reporting (it exited or crashed) or stays silent past the limit is killed,
// the previous program is put back and started in the watchdog's place (exec). Returns the
// exit code when it does not exec.
int runWatchdog(int argc, char** argv);

// The restarted program's end of the channel, taken from the environment at the very start of
// main() (while the process has one thread): the variable is removed and the descriptor made
// close-on-exec, so no child inherits either. Empty in a program that was not restarted by an
// update. Destroying it without confirm() counts as a failed start.
class StartupHealth {
 public:
  static StartupHealth fromEnvironment();
  StartupHealth() = default;
  StartupHealth(StartupHealth&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StartupHealth& operator=(StartupHealth&&) = delete;
  StartupHealth(const StartupHealth&) = delete;
  ~StartupHealth();

  bool pending() const { return fd_ >= 0; }
  // Reports that start-up completed; the watchdog then discards the previous program.
  void confirm();

 private:
  explicit StartupHealth(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vorn::update
