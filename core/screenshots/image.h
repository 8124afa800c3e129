#pragma once

// Pixel work of a capture that needs no window system: the reorder of a grabbed buffer into
// RGBA, the size rules of stored images and thumbnails, and the triangle-filter scaler.

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// Stored images are at most this wide; thumbnails are exactly kThumbnailWidth wide.
inline constexpr std::uint32_t kMaxImageWidth = 1920;
inline constexpr std::uint32_t kThumbnailWidth = 360;

// A picture in memory order R, G, B, A, rows top to bottom, no padding between rows.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Reorders B, G, R, X pixels to R, G, B, A with A = 255, dropping any row padding. Takes the
// buffer by value so that an unpadded one is converted in place without a copy.
RgbaImage reorderToRgba(PixelBuffer buffer);

// The size of `from` scaled to `width`, the height rounded to the nearest pixel (halves up)
// and at least 1.
ImageSize scaledToWidth(ImageSize from, std::uint32_t width);
// The stored image: pictures wider than kMaxImageWidth are reduced to it, others kept.
ImageSize storedImageSize(ImageSize picture);
// The thumbnail of a stored image: always kThumbnailWidth wide, narrow pictures enlarged.
ImageSize thumbnailSize(ImageSize stored);

// Resamples with a triangle (linear) filter whose support widens with the reduction ratio,
// so a reduction averages every source pixel it covers. Both target sides must be at least 1.
RgbaImage scaleTriangle(const RgbaImage& source, ImageSize target);

}  // namespace vorn
