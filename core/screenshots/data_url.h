#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vorn {

// Standard base64 alphabet with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// "data:image/jpeg;base64,{}" of the file's bytes; absent when the file cannot be read.
std::optional<std::string> jpegDataUrl(const std::filesystem::path& file);

}  // namespace vorn
