// The "new program" of the Windows update test. What it does comes from VORN_TEST_CHILD_MODE,
// since an update starts the new program without arguments: "report" reports its start as
// vorn.exe does, "exit" ends with status 3 without reporting, "hang" waits silently.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/update/restart_windows.h"
#include "core/update/update_commands.h"

int main() {
  const char* mode = std::getenv("VORN_TEST_CHILD_MODE");
  const std::string m = mode != nullptr ? mode : "";
  if (m == "report") {
    // The test process stays alive, so the wait for the previous process is cut short.
    vorn::update::reportUpdatedStart(vorn::currentExecutable(), std::chrono::milliseconds(0));
    return 0;
  }
  if (m == "hang") Sleep(INFINITE);
  return 3;
}
