#include "core/screenshots/folder_sweep.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/private_files.h"

namespace vorn {
namespace {

// What rows point at, matched two ways so that a row is honoured however its path was spelt:
// the file's identity (links, "..", a moved folder reached through a symbolic link) and its
// name (capture names are unique).
struct References {
  std::set<std::pair<dev_t, ino_t>> files;
  std::set<std::string> names;

  void add(const std::string& path) {
    if (path.empty()) return;
    names.insert(std::filesystem::path(path).filename().string());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) files.emplace(st.st_dev, st.st_ino);
  }
  bool contains(const std::filesystem::path& path, const struct stat& st) const {
    return files.count({st.st_dev, st.st_ino}) != 0 || names.count(path.filename().string()) != 0;
  }
};

Instant modified(const struct stat& st) {
  return Instant{std::chrono::seconds{st.st_mtim.tv_sec} + std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
}

}  // namespace

void sweepScreenshotFolder(const std::filesystem::path& folder,
                           const std::optional<std::vector<PendingScreenshot>>& referenced, Instant now) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  (void)createPrivateFolder(folder);

  References refs;
  if (referenced) {
    for (const PendingScreenshot& row : *referenced) {
      refs.add(row.image_path);
      refs.add(row.thumb_path);
    }
  }
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool orphan = referenced && !refs.contains(path, st) && now - modified(st) > kOrphanAge;
    if (orphan) {
      std::error_code removeError;
      std::filesystem::remove(path, removeError);
    } else {
      (void)tightenPrivateFile(path);
    }
  }
}

}  // namespace vorn
