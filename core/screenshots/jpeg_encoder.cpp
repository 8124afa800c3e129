#include "core/screenshots/jpeg_encoder.h"

#include <fmt/format.h>
#include <turbojpeg.h>

namespace vorn {

void JpegBytes::Free::operator()(unsigned char* p) const { tjFree(p); }

void JpegEncoder::Destroy::operator()(void* handle) const { tjDestroy(handle); }

Result<JpegEncoder> JpegEncoder::create() {
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return fail(AppError::other(fmt::format("JPEG encoder: {}", tjGetErrorStr2(nullptr))));
  return JpegEncoder(handle);
}

Result<JpegBytes> JpegEncoder::encode(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return fail(AppError::other("JPEG encoder: empty or short picture"));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // No flags: baseline Huffman coding; TJSAMP_444 keeps chroma at full resolution and the
  // quality is applied to the standard tables, clamped to baseline's 1..255.
  const int rc =
      tjCompress2(handle_.get(), image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.width * 4),
                  static_cast<int>(image.height), TJPF_RGBX, &out, &size, TJSAMP_444, kJpegQuality, 0);
  JpegBytes bytes(out, size);
  if (rc != 0) return fail(AppError::other(fmt::format("JPEG encoder: {}", tjGetErrorStr2(handle_.get()))));
  return bytes;
}

}  // namespace vorn
