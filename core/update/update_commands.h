#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/update/updater.h"

namespace vorn {

// "check_update": the offered release as {"version", "notes", "managed"}, or null when none is
// newer, the check failed (a failed check is dropped) or the build does not update itself.
// "managed" is true when `executable` is a copy the system's package manager updates. Fails
// only when the updater cannot be built.
Result<nlohmann::ordered_json> checkUpdateCommand(const UpdaterConfig& config, const std::filesystem::path& executable);

// Takes over the process, normally restartIntoUpdate(); returns only when the restart failed,
// with the reason.
using RestartFn = std::function<AppError(const InstalledUpdate& installed)>;

// "install_update". `snapshotStatus` is the status of a state snapshot taken by the caller
// ("stopped", "running" or "paused"): any session refuses the update before anything is
// fetched. Null when no newer release is offered or the build does not update itself; a copy
// managed by the system's package manager is refused with kManagedBySystem before the package
// is fetched. After a successful install `restart` runs and, in the real program, never
// returns; when it does return, the previous program is put back. `executable` is the file to
// replace, normally currentExecutable().
Result<nlohmann::ordered_json> installUpdateCommand(std::string_view snapshotStatus, const UpdaterConfig& config,
                                                    const std::filesystem::path& executable, const RestartFn& restart);

// The file this process runs from (resolved /proc/self/exe); empty when it cannot be read,
// which makes an install fail.
std::filesystem::path currentExecutable();

}  // namespace vorn
