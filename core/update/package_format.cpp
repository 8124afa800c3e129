/*
 * Checks the first bytes of a package against the executable format of the named platform. It
 * reads header fields at fixed offsets in little-endian order, and treats an unknown platform name
 * as an error.
 */
#include "core/update/package_format.h"

#include <cstdint>

#include <fmt/format.h>

namespace vorn::update {

namespace {

// Reads `width` bytes (at most 4) starting at `at` as an unsigned little-endian value; callers
// must first make sure those bytes are present. For example, the bytes 0x3e 0x00 read with width 2
// give 62.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

AppError notAProgram(std::string_view platform, std::string_view why) {
  return AppError::other(fmt::format("The update package is not a program for {}: {}", platform, why));
}

Status checkElfX8664(std::string_view head) {
  constexpr std::string_view platform = "linux-x86_64";
  // e_ident (16 bytes), e_type (2), e_machine (2).
  if (head.size() < 20 || head.substr(0, 4) != std::string_view("\x7f"
                                                                "ELF",
                                                                4)) {
    return fail(notAProgram(platform, "it is not an ELF file"));
  }
  // In the ELF identification bytes, byte 4 set to 2 means 64-bit, and byte 5 set to 1 means
  // little-endian.
  if (head[4] != 2 || head[5] != 1) return fail(notAProgram(platform, "it is not a 64-bit little-endian ELF file"));
  const std::uint32_t type = littleEndian(head, 16, 2);
  // e_type 2 is a fixed-address executable and 3 a shared object, which is how
  // position-independent executables are marked. Machine 62 is x86-64.
  if (type != 2 && type != 3) return fail(notAProgram(platform, "it is not an executable"));
  if (littleEndian(head, 18, 2) != 62) return fail(notAProgram(platform, "it is not built for x86-64"));
  return ok();
}

Status checkPeX8664(std::string_view head) {
  constexpr std::string_view platform = "windows-x86_64";
  if (head.size() < 0x40 || head.substr(0, 2) != "MZ") return fail(notAProgram(platform, "it is not a PE file"));
  // Offset 0x3c holds the file offset of the PE signature. The bound keeps the 4-byte signature
  // and the 2-byte machine field after it inside head, and head.size() of at least 0x40 keeps the
  // subtraction from wrapping.
  const std::uint32_t pe = littleEndian(head, 0x3c, 4);
  if (pe > head.size() - 6 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return fail(notAProgram(platform, "it is not a PE file"));
  }
  if (littleEndian(head, pe + 4, 2) != 0x8664) return fail(notAProgram(platform, "it is not built for x86-64"));
  return ok();
}

}  // namespace

Status checkPackageFormat(std::string_view platform, std::string_view head) {
  if (platform == "linux-x86_64") return checkElfX8664(head);
  if (platform == "windows-x86_64") return checkPeX8664(head);
  return fail(AppError::other(fmt::format("No package check is known for the platform {}", platform)));
}

}  // namespace vorn::update
