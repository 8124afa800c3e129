#pragma once

#include <filesystem>

#include "core/base/app_error.h"
#include "core/update/updater.h"

namespace vorn {

// Replaces the running process with `executable`: same process id, same environment, no
// arguments (argv[0] is the path). Descriptors other than stdin, stdout and stderr are not
// passed on, so the new process opens its database, lock and socket afresh; the signal mask
// is cleared. Returns only when the exec failed, with the reason; the process then goes on
// unchanged.
AppError restartInto(const std::filesystem::path& executable);

// restartInto() the freshly installed program, watched: a watchdog (the kept previous program,
// started with kWatchdogArgument in a session of its own) puts the previous program back and
// starts it unless the new one reports a healthy start (StartupHealth::confirm) within
// kHealthyStartLimit. The new process finds its end of the report channel through
// kHealthFdVariable. First checks that the file is still the verified package
// (verifyInstalled). Returns only when that check or the exec failed; a watchdog started has
// then been told to stand down, and the caller puts the previous program back itself.
AppError restartIntoUpdate(const InstalledUpdate& installed);

}  // namespace vorn
