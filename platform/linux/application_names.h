#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace vorn {

// The executable behind a running process (/proc/PID/exe), without the " (deleted)" that marks
// an executable replaced on disk (an update) while the process runs; absent when unreadable.
std::optional<std::string> processExecutable(pid_t pid);

// The executable an application id (Wayland app_id) stands for: the Exec (else TryExec) of the
// desktop entry "<appId>.desktop", else of the entry whose StartupWMClass is the app id, found
// in $PATH and resolved to its real path; absent when no entry names one.
std::optional<std::string> executableForAppId(const std::string& appId);

// An application's display name: its desktop entry's name, else its window class (X11 WM_CLASS,
// Wayland app_id), else the executable's name without its extension. Desktop entries are looked
// up once per executable.
//
// Threading: not thread-safe; each foreground back-end keeps its own under its lock.
class ApplicationNames {
 public:
  std::string displayName(const std::string& executable, const std::string& windowClass);

 private:
  std::map<std::string, std::optional<std::string>> entryNames_;
};

}  // namespace vorn
