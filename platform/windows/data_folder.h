#pragma once

#include <filesystem>

#include "core/base/result.h"

namespace vorn::win {

// The user's local application-data folder joined with the application identifier
// ("app.vorn.desktop"); not created here.
Result<std::filesystem::path> dataFolder();

}  // namespace vorn::win
