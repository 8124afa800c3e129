#include "core/screenshots/folder_sweep.h"

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/path_text.h"
#include "core/base/private_files.h"
#include "core/screenshots/file_facts.h"

namespace vorn {
namespace {

// What rows point at, matched two ways so that a row is honoured however its path was spelt:
// the file's identity (links, "..", a moved folder reached through a symbolic link) and its
// name (capture names are unique).
struct References {
  std::set<std::pair<std::uint64_t, std::uint64_t>> files;
  std::set<std::filesystem::path> names;

  void add(const std::string& path) {
    if (path.empty()) return;
    const std::filesystem::path file = pathFromText(path);
    names.insert(file.filename());
    if (auto facts = fileFacts(file, true); facts && facts->identity) files.insert(*facts->identity);
  }
  bool contains(const std::filesystem::path& path, const FileFacts& facts) const {
    return (facts.identity && files.count(*facts.identity) != 0) || names.count(path.filename()) != 0;
  }
};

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
    const auto facts = fileFacts(path, false);
    if (!facts || !facts->regular) continue;
    const bool orphan = referenced && !refs.contains(path, *facts) && now - facts->modified > kOrphanAge;
    if (orphan) {
      std::error_code removeError;
      std::filesystem::remove(path, removeError);
    } else {
      (void)tightenPrivateFile(path);
    }
  }
}

}  // namespace vorn
