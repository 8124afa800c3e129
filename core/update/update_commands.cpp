#include "core/update/update_commands.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <fmt/format.h>

namespace vorn {

Result<nlohmann::ordered_json> checkUpdateCommand(const UpdaterConfig& config,
                                                  const std::filesystem::path& executable) {
  if (!config.selfUpdate) return nlohmann::ordered_json(nullptr);
  ASSIGN_OR_RETURN(auto updater, Updater::create(config));
  auto update = updater->check();
  if (!update || !update->has_value()) return nlohmann::ordered_json(nullptr);
  return (*update)->toJson(isManagedBySystem(executable));
}

Result<nlohmann::ordered_json> installUpdateCommand(std::string_view snapshotStatus, const UpdaterConfig& config,
                                                    const std::filesystem::path& executable, const RestartFn& restart) {
  if (!config.selfUpdate) return nlohmann::ordered_json(nullptr);
  if (snapshotStatus != "stopped") return fail(AppError::invalidState("Stop the timer before updating"));
  ASSIGN_OR_RETURN(auto updater, Updater::create(config));
  ASSIGN_OR_RETURN(auto update, updater->check());
  if (!update) return nlohmann::ordered_json(nullptr);
  if (isManagedBySystem(executable)) return fail(AppError::invalidState(std::string(kManagedBySystem)));
  auto installed = updater->downloadAndInstall(*update, executable);
  if (!installed) return fail(AppError::other(fmt::format("Update failed: {}", installed.error().message())));
  // Only a failed exec comes back here; this process still runs the previous program, which
  // goes back in place so that the next launch starts it too.
  AppError notRestarted = restart(*installed);
  if (Status restored = restorePrevious(*installed); !restored) {
    return fail(
        AppError::other(fmt::format("Update failed: {}; {}", notRestarted.message(), restored.error().message())));
  }
  return fail(AppError::other(fmt::format("Update failed: {}", notRestarted.message())));
}

std::filesystem::path currentExecutable() {
#if defined(_WIN32)
  // The path grows until it fits: Windows paths may exceed MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
#else
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // Once the file has been replaced the link reads "<path> (deleted)"; the path is still where
  // the program lives.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  if (text.size() > kDeleted.size() && text.compare(text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    text.resize(text.size() - kDeleted.size());
  }
  return text;
#endif
}

}  // namespace vorn
