#pragma once

#include <cstddef>
#include <string_view>

#include "core/base/result.h"

namespace vorn::update {

// How many leading bytes of a package checkPackageFormat needs at most.
inline constexpr std::size_t kPackageHeadBytes = 4096;

// Whether `head`, the first bytes of a package, starts a program this platform runs:
// "linux-x86_64" an ELF 64-bit little-endian x86-64 executable, "windows-x86_64" a PE image
// for x86-64. A signed package that is anything else (an archive, an installer for another
// system, a text file) would replace the program with something that cannot start, so it is
// refused with the reason.
Status checkPackageFormat(std::string_view platform, std::string_view head);

}  // namespace vorn::update
