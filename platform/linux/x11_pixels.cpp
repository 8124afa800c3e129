#include "platform/linux/x11_pixels.h"

#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vorn {
namespace {

// One colour channel of a true-colour pixel: where its bits sit, and the 8-bit value of each
// of its levels (5- and 6-bit channels of 16-bit screens, 10-bit ones of 30-bit screens).
class Channel {
 public:
  static std::optional<Channel> of(unsigned long mask) {
    if (mask == 0 || mask > 0xFFFFFFFFul) return std::nullopt;
    const int shift = std::countr_zero(mask);
    const unsigned long levels = mask >> shift;
    // Contiguous bits, at most 16 of them.
    if ((levels & (levels + 1)) != 0 || levels > 0xFFFF) return std::nullopt;
    Channel c;
    c.shift_ = shift;
    c.max_ = static_cast<std::uint32_t>(levels);
    c.to8_.resize(levels + 1);
    for (std::uint32_t v = 0; v <= levels; ++v) c.to8_[v] = static_cast<std::uint8_t>((v * 255 + c.max_ / 2) / c.max_);
    return c;
  }
  std::uint8_t operator()(std::uint32_t pixel) const { return to8_[(pixel >> shift_) & max_]; }

 private:
  int shift_ = 0;
  std::uint32_t max_ = 0;
  std::vector<std::uint8_t> to8_;
};

// A pixel of 1 to 4 bytes in the image's byte order.
std::uint32_t pixelAt(const unsigned char* p, int bytes, bool lsbFirst) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p[lsbFirst ? i : bytes - 1 - i]) << (8 * i);
  return v;
}

// Any other true-colour layout, converted through the visual's masks.
Result<PixelBuffer> convertByMasks(const XImage& image, PixelBuffer buffer) {
  const auto red = Channel::of(image.red_mask), green = Channel::of(image.green_mask),
             blue = Channel::of(image.blue_mask);
  const int bytes = image.bits_per_pixel / 8;
  if (!red || !green || !blue || image.bits_per_pixel % 8 != 0 || bytes < 1 || bytes > 4)
    return fail(
        AppError::other(fmt::format("unsupported pixel format: {} bits per pixel, colour masks {:#x} {:#x} {:#x}",
                                    image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask)));
  const bool lsbFirst = image.byte_order == LSBFirst;
  for (std::uint32_t y = 0; y < buffer.height; ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(image.data) + static_cast<std::size_t>(y) * image.bytes_per_line;
    std::uint8_t* out = &buffer.bgrx[static_cast<std::size_t>(y) * buffer.stride];
    for (std::uint32_t x = 0; x < buffer.width; ++x) {
      const std::uint32_t pixel = pixelAt(row + static_cast<std::size_t>(x) * bytes, bytes, lsbFirst);
      out[x * 4 + 0] = (*blue)(pixel);
      out[x * 4 + 1] = (*green)(pixel);
      out[x * 4 + 2] = (*red)(pixel);
      out[x * 4 + 3] = 0;
    }
  }
  return buffer;
}

}  // namespace

Result<PixelBuffer> toPixelBuffer(const XImage& image, std::uint32_t width, std::uint32_t height) {
  PixelBuffer buffer;
  buffer.width = width;
  buffer.height = height;
  buffer.stride = width * 4;
  buffer.bgrx.resize(static_cast<std::size_t>(buffer.stride) * height);
  // The common 24-bit colour in 32-bit pixels is copied as it is (or byte-swapped).
  if (image.bits_per_pixel != 32 || image.red_mask != 0xFF0000 || image.green_mask != 0xFF00 || image.blue_mask != 0xFF)
    return convertByMasks(image, std::move(buffer));
  for (std::uint32_t y = 0; y < height; ++y) {
    const char* row = image.data + static_cast<std::size_t>(y) * image.bytes_per_line;
    std::uint8_t* out = &buffer.bgrx[static_cast<std::size_t>(y) * buffer.stride];
    if (image.byte_order == LSBFirst) {
      std::memcpy(out, row, buffer.stride);
    } else {  // X, R, G, B in memory
      for (std::uint32_t x = 0; x < width; ++x) {
        out[x * 4 + 0] = static_cast<std::uint8_t>(row[x * 4 + 3]);
        out[x * 4 + 1] = static_cast<std::uint8_t>(row[x * 4 + 2]);
        out[x * 4 + 2] = static_cast<std::uint8_t>(row[x * 4 + 1]);
        out[x * 4 + 3] = 0;
      }
    }
  }
  return buffer;
}

}  // namespace vorn
