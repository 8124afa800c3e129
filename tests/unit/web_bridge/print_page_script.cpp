// Prints the Windows page script for a window label, for page_script_test.js.
#include <cstdio>

#include "shell/windows/web_bridge.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::fputs(vorn::shell::pageBridgeScript(argv[1]).c_str(), stdout);
  return 0;
}
