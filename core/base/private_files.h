#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/base/result.h"

namespace vorn {

// The data folder holds pictures of the user's screen and the device's records, so nothing in
// it may be readable by other local accounts, whatever the process umask. Everything is created
// with its final mode (never created loose and narrowed later), and what older versions left
// with looser modes is narrowed when found.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and any missing parents as 0700. An existing folder is set to 0700;
// existing parents are left as they are. Errors carry the system's text.
Status createPrivateFolder(const std::filesystem::path& folder);

// Writes `bytes` to `path`, replacing its content; a new file is created as 0600 and an
// existing one is set to 0600 before anything is written to it.
Status writePrivateFile(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size);

// Creates an empty 0600 file when nothing of that name exists (anything that does is left as
// it is), so that a library which creates files with its own default mode finds it there.
Status createPrivateFile(const std::filesystem::path& path);

// Sets an existing regular file to 0600 (a missing file, or anything that is not a regular
// file, is left alone). Symbolic links are not followed.
Status tightenPrivateFile(const std::filesystem::path& path);

}  // namespace vorn
