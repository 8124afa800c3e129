#include "platform/linux/application_names.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/linux/x11_foreground_app.h"

namespace vorn {

std::optional<std::string> processExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string path = exe.string();
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string ApplicationNames::displayName(const std::string& executable, const std::string& windowClass) {
  auto cached = entryNames_.find(executable);
  if (cached == entryNames_.end()) {
    cached = entryNames_.emplace(executable, desktopEntryName(executable, windowClass)).first;
  }
  if (cached->second) return *cached->second;
  if (!windowClass.empty()) return windowClass;
  return std::filesystem::path(executable).stem().string();
}

}  // namespace vorn
