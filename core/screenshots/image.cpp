#include "core/screenshots/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {
namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// For each output position, the first source index and the fixed-point weights of the
// source positions it covers; the weights of one position sum to exactly kWeightOne, so a
// flat area (and the constant alpha) keeps its value.
struct FilterTable {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::int32_t> weights;  // taps per output position
};

FilterTable triangleTable(std::uint32_t from, std::uint32_t to) {
  const double ratio = static_cast<double>(from) / to;
  const double widen = std::max(ratio, 1.0);
  const double support = widen;  // the triangle's radius is 1 source pixel, widened on reduction
  FilterTable table;
  table.taps = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  table.first.resize(to);
  table.weights.assign(static_cast<std::size_t>(to) * table.taps, 0);
  std::vector<double> w(table.taps);
  for (std::uint32_t i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(from, std::ceil(centre + support)));
    double total = 0;
    std::uint32_t n = 0;
    for (std::int64_t s = lo; s < hi && n < table.taps; ++s, ++n) {
      const double d = std::abs((s + 0.5 - centre) / widen);
      w[n] = d < 1.0 ? 1.0 - d : 0.0;
      total += w[n];
    }
    table.first[i] = static_cast<std::uint32_t>(lo);
    std::int32_t* out = &table.weights[static_cast<std::size_t>(i) * table.taps];
    if (total <= 0) {  // cannot happen for sane sizes; fall back to the nearest pixel
      out[0] = kWeightOne;
      continue;
    }
    std::int32_t sum = 0;
    std::uint32_t biggest = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      out[k] = static_cast<std::int32_t>(std::lround(w[k] / total * kWeightOne));
      sum += out[k];
      if (out[k] > out[biggest]) biggest = k;
    }
    out[biggest] += kWeightOne - sum;
  }
  // Positions near the right edge have fewer real taps: keep their first index so that every
  // tap stays inside the source (their extra weights are 0).
  for (std::uint32_t i = 0; i < to; ++i) {
    if (table.first[i] + table.taps > from) {
      const std::uint32_t shift = table.first[i] + table.taps - from;
      const std::uint32_t moved = std::min(shift, table.first[i]);
      if (moved == 0) continue;
      std::int32_t* out = &table.weights[static_cast<std::size_t>(i) * table.taps];
      std::memmove(out + moved, out, (table.taps - moved) * sizeof(std::int32_t));
      std::fill(out, out + moved, 0);
      table.first[i] -= moved;
    }
  }
  return table;
}

inline std::uint8_t toByte(std::int32_t acc) {
  const std::int32_t v = (acc + (kWeightOne >> 1)) >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// One output row from `taps` source rows and their weights. `scratch` holds n int32.
void blendRowsScalar(std::uint8_t* dst, const std::uint8_t* const* rows, const std::int32_t* w, std::uint32_t taps,
                     std::size_t from, std::size_t n, std::int32_t* scratch) {
  std::fill(scratch + from, scratch + n, 0);
  for (std::uint32_t k = 0; k < taps; ++k) {
    if (w[k] == 0) continue;
    for (std::size_t i = from; i < n; ++i) scratch[i] += w[k] * rows[k][i];
  }
  for (std::size_t i = from; i < n; ++i) dst[i] = toByte(scratch[i]);
}

#if defined(__SSE2__)
// Sixteen bytes at a time across all taps, kept in registers; two taps per pmaddwd on the
// interleaved bytes of two source rows.
void blendRows(std::uint8_t* dst, const std::uint8_t* const* rows, const std::int32_t* w, std::uint32_t taps,
               std::size_t n, std::int32_t* scratch) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kWeightOne >> 1);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (std::uint32_t k = 0; k < taps; k += 2) {
      const bool pair = k + 1 < taps;
      const std::int32_t w1 = pair ? w[k + 1] : 0;
      if (w[k] == 0 && w1 == 0) continue;
      const __m128i weights = _mm_set1_epi32(
          static_cast<std::int32_t>((static_cast<std::uint32_t>(w1) << 16) | static_cast<std::uint32_t>(w[k])));
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i)) : zero;
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights));
    }
    auto shift = [&](__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, half), kWeightBits); };
    const __m128i words0 = _mm_packs_epi32(shift(acc0), shift(acc1));
    const __m128i words1 = _mm_packs_epi32(shift(acc2), shift(acc3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(words0, words1));
  }
  if (i < n) blendRowsScalar(dst, rows, w, taps, i, n, scratch);
}
#else
void blendRows(std::uint8_t* dst, const std::uint8_t* const* rows, const std::int32_t* w, std::uint32_t taps,
               std::size_t n, std::int32_t* scratch) {
  blendRowsScalar(dst, rows, w, taps, 0, n, scratch);
}
#endif

#if defined(__SSE2__)
// Two taps per step with pmaddwd: the bytes of two neighbouring pixels are interleaved and
// widened to 16 bits (r0 r1 g0 g1 b0 b1 a0 a1), then multiplied by the weight pair and summed
// per channel. Weights are at most kWeightOne (2^14), so they fit 16 bits and the sums 32.
void filterRow(std::uint8_t* dst, const std::uint8_t* in, const FilterTable& t, std::uint32_t width,
               std::uint32_t srcWidth) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kWeightOne >> 1);
  auto loadPixel = [](const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::int32_t* w = &t.weights[static_cast<std::size_t>(x) * t.taps];
    const std::uint8_t* p = in + static_cast<std::size_t>(t.first[x]) * 4;
    const std::uint32_t taps = std::min(t.taps, srcWidth - t.first[x]);
    __m128i acc = zero;
    std::uint32_t k = 0;
    for (; k + 1 < taps; k += 2, p += 8) {
      const __m128i pair = _mm_unpacklo_epi8(_mm_unpacklo_epi8(loadPixel(p), loadPixel(p + 4)), zero);
      const __m128i weights = _mm_set1_epi32(
          static_cast<std::int32_t>((static_cast<std::uint32_t>(w[k + 1]) << 16) | static_cast<std::uint32_t>(w[k])));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pair, weights));
    }
    if (k < taps) {
      const __m128i one = _mm_unpacklo_epi8(_mm_unpacklo_epi8(loadPixel(p), zero), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(one, _mm_set1_epi32(w[k])));
    }
    // Round, shift to 8 bits and pack with saturation (the clamp to 0..255).
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(acc, half), kWeightBits);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, zero), zero);
    const std::int32_t out = _mm_cvtsi128_si32(bytes);
    std::memcpy(dst + static_cast<std::size_t>(x) * 4, &out, 4);
  }
}
#else
void filterRow(std::uint8_t* dst, const std::uint8_t* in, const FilterTable& t, std::uint32_t width,
               std::uint32_t srcWidth) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::int32_t* w = &t.weights[static_cast<std::size_t>(x) * t.taps];
    const std::uint8_t* p = in + static_cast<std::size_t>(t.first[x]) * 4;
    const std::uint32_t taps = std::min(t.taps, srcWidth - t.first[x]);
    std::int32_t acc[4] = {0, 0, 0, 0};
    for (std::uint32_t k = 0; k < taps; ++k, p += 4)
      for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = toByte(acc[c]);
  }
}
#endif

// Rows first: the inner loop runs along a whole row of bytes, which the compiler vectorises,
// and it shrinks the picture before the slower column pass.
RgbaImage scaleRows(const RgbaImage& src, std::uint32_t height) {
  if (height == src.height) return src;
  const FilterTable t = triangleTable(src.height, height);
  const std::size_t rowBytes = static_cast<std::size_t>(src.width) * 4;
  RgbaImage out{src.width, height, std::vector<std::uint8_t>(rowBytes * height)};
  std::vector<const std::uint8_t*> rows(t.taps);
  std::vector<std::int32_t> acc(rowBytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int32_t* w = &t.weights[static_cast<std::size_t>(y) * t.taps];
    for (std::uint32_t k = 0; k < t.taps; ++k) rows[k] = &src.rgba[std::min(t.first[y] + k, src.height - 1) * rowBytes];
    blendRows(&out.rgba[y * rowBytes], rows.data(), w, t.taps, rowBytes, acc.data());
  }
  return out;
}

RgbaImage scaleColumns(const RgbaImage& src, std::uint32_t width) {
  if (width == src.width) return src;
  const FilterTable t = triangleTable(src.width, width);
  RgbaImage out{width, src.height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 4 * src.height)};
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* in = &src.rgba[static_cast<std::size_t>(y) * src.width * 4];
    std::uint8_t* dst = &out.rgba[static_cast<std::size_t>(y) * width * 4];
    filterRow(dst, in, t, width, src.width);
  }
  return out;
}

}  // namespace

RgbaImage reorderToRgba(PixelBuffer buffer) {
  const std::size_t rowBytes = static_cast<std::size_t>(buffer.width) * 4;
  RgbaImage out;
  out.width = buffer.width;
  out.height = buffer.height;
  if (buffer.stride == rowBytes) {
    out.rgba = std::move(buffer.bgrx);
  } else {
    out.rgba.resize(rowBytes * buffer.height);
    for (std::uint32_t y = 0; y < buffer.height; ++y)
      std::memcpy(&out.rgba[y * rowBytes], &buffer.bgrx[static_cast<std::size_t>(y) * buffer.stride], rowBytes);
  }
  out.rgba.resize(rowBytes * buffer.height);
  std::uint8_t* p = out.rgba.data();
  const std::size_t pixels = static_cast<std::size_t>(buffer.width) * buffer.height;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole-pixel words: B | G << 8 | R << 16 | X << 24 becomes R | G << 8 | B << 16 | 0xFF << 24.
    for (std::size_t i = 0; i < pixels; ++i) {
      std::uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      v = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
      std::memcpy(p + i * 4, &v, 4);
    }
  } else {
    for (std::size_t i = 0; i < pixels; ++i) {
      std::swap(p[i * 4], p[i * 4 + 2]);
      p[i * 4 + 3] = 0xFF;
    }
  }
  return out;
}

ImageSize scaledToWidth(ImageSize from, std::uint32_t width) {
  if (from.width == 0) return {width, 1};
  const std::uint64_t twice = 2ull * from.height * width;
  const std::uint64_t height = (twice + from.width) / (2ull * from.width);
  return {width, static_cast<std::uint32_t>(std::max<std::uint64_t>(height, 1))};
}

ImageSize storedImageSize(ImageSize picture) {
  return picture.width > kMaxImageWidth ? scaledToWidth(picture, kMaxImageWidth) : picture;
}

ImageSize thumbnailSize(ImageSize stored) { return scaledToWidth(stored, kThumbnailWidth); }

RgbaImage scaleTriangle(const RgbaImage& source, ImageSize target) {
  if (target.width == source.width && target.height == source.height) return source;
  // Reduce the larger dimension change first to keep the intermediate small.
  if (target.height <= source.height) return scaleColumns(scaleRows(source, target.height), target.width);
  return scaleRows(scaleColumns(source, target.width), target.height);
}

}  // namespace vorn
