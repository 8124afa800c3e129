#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/instant.h"

namespace vorn {

// What the screenshot folder's sweep needs to know of a file, read the platform's own way.
struct FileFacts {
  bool regular = false;
  // The file's identity on its volume (device and file number); absent where it cannot be told.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  Instant modified{};
};

// Absent when the path cannot be read. `followLinks` false looks at a link itself.
std::optional<FileFacts> fileFacts(const std::filesystem::path& path, bool followLinks);

}  // namespace vorn
