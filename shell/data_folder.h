#pragma once

#include <filesystem>
#include <memory>

#include "core/base/result.h"

namespace vorn::shell {

inline constexpr const char* kAppId = "app.vorn.desktop";

// $XDG_DATA_HOME (when set and absolute) or ~/.local/share, joined with "app.vorn.desktop".
// Only resolves; creating it is a separate setup step.
Result<std::filesystem::path> resolveDataFolder();

// Creates the folder and its missing parents as 0700, and narrows an existing folder to 0700.
Status createDataFolder(const std::filesystem::path& folder);

// An exclusive lock on "vorn.lock" in the data folder, held while this object lives (in the
// app: for the life of the process), so that one program at a time opens the database. The
// single-instance lock cannot promise that: it lives in the runtime folder, which two launches
// may not share (under `sudo -u`, or without a login session). The descriptor is closed on
// exec, so neither WebKit's helper processes nor an update's restart keep the lock.
class DataFolderLock {
 public:
  // Fails when another process holds the lock, with a message naming the lock file (and the
  // holder's process id when it wrote one).
  static Result<std::unique_ptr<DataFolderLock>> acquire(const std::filesystem::path& folder);

  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vorn::shell
