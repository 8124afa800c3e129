#pragma once

#include <filesystem>

#include "core/base/result.h"

namespace vorn::shell {

inline constexpr const char* kAppId = "app.vorn.desktop";

// $XDG_DATA_HOME (when set and absolute) or ~/.local/share, joined with "app.vorn.desktop".
// Only resolves; creating it is a separate setup step.
Result<std::filesystem::path> resolveDataFolder();

// Creates the folder and its missing parents as 0700, and narrows an existing folder to 0700.
Status createDataFolder(const std::filesystem::path& folder);

}  // namespace vorn::shell
