#pragma once

#include <optional>
#include <string_view>

namespace vorn::shell {

// A file of the built web UI ("index.html", "assets/index.js"), embedded in the executable as
// an RCDATA resource at build time; nothing when the build holds no such file.
std::optional<std::string_view> embeddedUiFile(std::string_view path);

}  // namespace vorn::shell
