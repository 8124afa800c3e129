#pragma once

#include <cstdint>

#include "platform/platform.h"

// Last: Xlib defines macros (Status, None, Bool) that clash with names in the header above.
#include <X11/Xlib.h>

namespace vorn {

// Copies the first `width` by `height` pixels of a true-colour image into B, G, R, X rows
// without padding. The 24-bit colour in 32-bit pixels of most screens is copied as it is;
// any other layout (16-bit 5-6-5 and 30-bit 10-10-10 screens among them) is converted through
// the image's colour masks, each channel rounded to the nearest 8-bit level. Pixels of 1 to 4
// bytes in either byte order; anything else (palette screens) fails as Other naming the format.
Result<PixelBuffer> toPixelBuffer(const XImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace vorn
