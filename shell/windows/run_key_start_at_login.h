#pragma once

#include <filesystem>
#include <string>

#include "shell/login_choice.h"

namespace vorn::shell {

// "Start Vorn when I log in" on Windows: the value "Vorn" of the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), holding the quoted path of the program
// that runs now. The choice is kept in the store (key "startAtLogin", as on Linux); until the
// user makes one, the installer's (whether it wrote the value) is taken as the choice.
//
// Threading: event loop only (commands and start-up).
class RunKeyStartAtLogin final : public StoredLoginChoice {
 public:
  static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* kValueName = L"Vorn";

  RunKeyStartAtLogin(Store& store, std::filesystem::path executable)
      : StoredLoginChoice(store), executable_(std::move(executable)) {}

  // The Run key's value for `executable`: its path in double quotes.
  static std::wstring valueFor(const std::filesystem::path& executable);

 private:
  // The installer's choice: whether it wrote the value.
  bool choiceWhenUnset() override;
  Status follow(bool enabled) override;

  std::filesystem::path executable_;
};

}  // namespace vorn::shell
