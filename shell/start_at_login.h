#pragma once

#include <filesystem>
#include <string>

#include "shell/login_choice.h"

namespace vorn::shell {

// "Start Vorn when I log in": an XDG autostart entry, app.vorn.desktop.desktop in the user's
// autostart folder, that runs the installed program with no arguments. The choice is kept in
// the store (key "startAtLogin"), on until the user turns it off; the entry follows it, and is
// rewritten at each start so that it names the program that runs now.
//
// Threading: event loop only (commands and start-up).
class StartAtLogin final : public StoredLoginChoice {
 public:
  // `entry` is the autostart file, `executable` the program it starts.
  StartAtLogin(Store& store, std::filesystem::path entry, std::filesystem::path executable)
      : StoredLoginChoice(store), entry_(std::move(entry)), executable_(std::move(executable)) {}

  // $XDG_CONFIG_HOME/autostart/app.vorn.desktop.desktop, or ~/.config/autostart/… when that
  // variable is unset or not an absolute path.
  static Result<std::filesystem::path> entryPath();
  // The desktop entry's text for this program; fails for a path no entry can hold.
  static Result<std::string> entryText(const std::filesystem::path& executable);

 private:
  Status follow(bool enabled) override;

  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

}  // namespace vorn::shell
