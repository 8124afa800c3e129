#include "shell/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/base/private_files.h"

namespace vorn::shell {

Result<std::filesystem::path> resolveDataFolder() {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kAppId;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return fail(AppError::other("the home folder cannot be found"));
  return std::filesystem::path(home) / ".local" / "share" / kAppId;
}

Status createDataFolder(const std::filesystem::path& folder) {
  if (Status created = createPrivateFolder(folder); !created)
    return fail(AppError::other(fmt::format("cannot create {}", created.error().message())));
  return ok();
}

}  // namespace vorn::shell
