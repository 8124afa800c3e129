#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/update/updater.h"

namespace vorn {

// "check_update": the offered release as {"version", "notes"}, or null when none is newer or
// the check failed (a failed check is dropped). Fails only when the updater cannot be built.
Result<nlohmann::ordered_json> checkUpdateCommand(const UpdaterConfig& config);

// Takes over the process; returns only when the restart failed, with the reason.
using RestartFn = std::function<AppError(const std::filesystem::path& executable)>;

// "install_update". `snapshotStatus` is the status of a state snapshot taken by the caller
// ("stopped", "running" or "paused"): any session refuses the update before anything is
// fetched. Null when no newer release is offered; after a successful install `restart` runs
// and, in the real program, never returns. `executable` is the file to replace, normally
// currentExecutable().
Result<nlohmann::ordered_json> installUpdateCommand(std::string_view snapshotStatus, const UpdaterConfig& config,
                                                    const std::filesystem::path& executable, const RestartFn& restart);

// The file this process runs from (resolved /proc/self/exe); empty when it cannot be read,
// which makes an install fail.
std::filesystem::path currentExecutable();

}  // namespace vorn
