#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/base/result.h"

// The file-system steps of installing an update, which differ between the platforms: a POSIX
// system replaces a running program's file in one rename, Windows cannot, but lets it be
// renamed aside first.
namespace vorn::update {

// The downloaded package, written to a new file beside the program it replaces; removed again
// unless it was moved into place.
class PackageFile {
 public:
  // A new, uniquely named file in `dir` whose name starts with "." + `stem` + ".update-".
  static Result<std::unique_ptr<PackageFile>> create(const std::filesystem::path& dir, std::string_view stem);
  virtual ~PackageFile() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Flushes the file to disk, makes it executable and closes it.
  virtual Status finish() = 0;
  // Replaces `executable` with this file. The program being replaced is kept as `previous`
  // (removed first when it exists); on failure the executable is as it was and nothing is kept.
  virtual Status install(const std::filesystem::path& executable, const std::filesystem::path& previous) = 0;
};

// Puts `previous` back in place of `executable` (the new program, which does not run).
Status putBack(const std::filesystem::path& previous, const std::filesystem::path& executable);

// Whether this user can create files in `dir`.
bool folderWritable(const std::filesystem::path& dir);

}  // namespace vorn::update
