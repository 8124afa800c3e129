#pragma once

#include <chrono>

#include "core/base/result.h"
#include "core/update/updater.h"

// Windows has no exec: after an update the new program is started as a process of its own,
// and the running one ends only once the new one has said that it started. The new one then
// waits for the previous process to end before it takes the single-instance lock.
namespace vorn::update {

// Name the new process's report event and the previous process's id.
inline constexpr const char* kStartedEventVariable = "VORN_UPDATE_STARTED_EVENT";
inline constexpr const char* kPreviousProcessVariable = "VORN_UPDATE_PREVIOUS_PID";
inline constexpr std::chrono::milliseconds kStartReportLimit = std::chrono::seconds(30);

// Starts `installed.executable` and waits for its report. On success the caller ends this
// process at once. A program that cannot be started, ends without reporting or stays silent
// past `limit` is stopped, and the error says why; the caller then puts the previous program
// back (restorePrevious) and carries on.
Status startUpdated(const InstalledUpdate& installed, std::chrono::milliseconds limit = kStartReportLimit);

// The first thing main() does: in a program started by startUpdated, reports the start, waits
// (at most `limit`) for the previous process to end, and removes the kept previous program.
// Does nothing in a program started any other way.
void reportUpdatedStart(const std::filesystem::path& executable, std::chrono::milliseconds limit = kStartReportLimit);

}  // namespace vorn::update
