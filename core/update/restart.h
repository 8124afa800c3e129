#pragma once

#include <filesystem>

#include "core/base/app_error.h"

namespace vorn {

// Replaces the running process with `executable`: same process id, same environment, no
// arguments (argv[0] is the path). Descriptors other than stdin, stdout and stderr are not
// passed on, so the new process opens its database, lock and socket afresh; the signal mask
// is cleared. Returns only when the exec failed, with the reason; the process then goes on
// unchanged.
AppError restartInto(const std::filesystem::path& executable);

}  // namespace vorn
