#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/result.h"
#include "core/screenshots/image.h"

namespace vorn {

inline constexpr int kJpegQuality = 70;

// Encoded JPEG bytes, owned by the encoder library's allocator.
class JpegBytes {
 public:
  JpegBytes() = default;
  JpegBytes(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(unsigned char* p) const;
  };
  std::unique_ptr<unsigned char, Free> data_;
  std::size_t size_ = 0;
};

// Baseline JPEG, quality 70 with the standard tables, three components, no chroma
// subsampling; the alpha byte is dropped.
//
// Threading: one encoder per thread; it keeps its compressor between pictures.
class JpegEncoder {
 public:
  static Result<JpegEncoder> create();

  Result<JpegBytes> encode(const RgbaImage& image);

 private:
  struct Destroy {
    void operator()(void* handle) const;
  };
  explicit JpegEncoder(void* handle) : handle_(handle) {}
  std::unique_ptr<void, Destroy> handle_;
};

}  // namespace vorn
