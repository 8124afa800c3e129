#include <cmath>

#include <gtest/gtest.h>

#include "core/base/private_files.h"
#include "core/screenshots/capture.h"
#include "core/screenshots/image.h"
#include "core/screenshots/jpeg_encoder.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/screenshots/jpeg_probe.h"

namespace vorn {
namespace {

struct SizeCase {
  ImageSize picture, stored, thumb;
};

TEST(ImageSizes, StoredAndThumbnailSizes) {
  const SizeCase cases[] = {
      {{2560, 1440}, {1920, 1080}, {360, 203}},  // 202.5 rounds up
      {{1920, 1080}, {1920, 1080}, {360, 203}},
      {{3840, 2160}, {1920, 1080}, {360, 203}},
      {{1280, 1024}, {1280, 1024}, {360, 288}},
      {{1080, 1920}, {1080, 1920}, {360, 640}},  // portrait: only the width is limited
      {{200, 100}, {200, 100}, {360, 180}},      // narrow pictures are enlarged
      {{5000, 1}, {1920, 1}, {360, 1}},          // never below 1 pixel
      {{3000, 1000}, {1920, 640}, {360, 120}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picture.width << "x" << c.picture.height);
    EXPECT_EQ(storedImageSize(c.picture), c.stored);
    EXPECT_EQ(thumbnailSize(c.stored), c.thumb);
  }
}

TEST(Reorder, BgrxBecomesRgbaAndDropsRowPadding) {
  PixelBuffer buffer;
  buffer.width = 2;
  buffer.height = 2;
  buffer.stride = 12;                                        // 4 bytes of padding per row
  buffer.bgrx = {1, 2, 3, 0, 4,  5,  6,  0, 99, 99, 99, 99,  //
                 7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
  const RgbaImage image = reorderToRgba(buffer);
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));

  buffer.stride = 8;  // unpadded: converted in place
  buffer.bgrx = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  EXPECT_EQ(reorderToRgba(buffer).rgba,
            (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}));
}

RgbaImage filled(std::uint32_t w, std::uint32_t h, auto colourOf) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 3> c = colourOf(x, y);
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return image;
}

std::array<int, 4> at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(Scaler, FlatPicturesKeepTheirColourAtEverySize) {
  const RgbaImage flat = filled(2560, 1440, [](auto, auto) { return std::array<std::uint8_t, 3>{200, 30, 7}; });
  for (ImageSize to : {ImageSize{1920, 1080}, ImageSize{360, 203}, ImageSize{3000, 1500}, ImageSize{1, 1}}) {
    const RgbaImage out = scaleTriangle(flat, to);
    ASSERT_EQ(out.width, to.width);
    ASSERT_EQ(out.height, to.height);
    ASSERT_EQ(out.rgba.size(), std::size_t{to.width} * to.height * 4);
    for (std::uint32_t y : {0u, to.height / 2, to.height - 1})
      for (std::uint32_t x : {0u, to.width / 2, to.width - 1})
        EXPECT_EQ(at(out, x, y), (std::array<int, 4>{200, 30, 7, 255}));
  }
}

TEST(Scaler, ReductionAveragesFineDetailInsteadOfSamplingIt) {
  // One-pixel black and white stripes: point sampling would give pure black or white.
  const RgbaImage stripes = filled(1600, 900, [](std::uint32_t x, auto) {
    const std::uint8_t v = x % 2 ? 255 : 0;
    return std::array<std::uint8_t, 3>{v, v, v};
  });
  const RgbaImage out = scaleTriangle(stripes, {360, 203});
  for (std::uint32_t x : {10u, 100u, 180u, 300u}) {
    const auto p = at(out, x, 100);
    EXPECT_NEAR(p[0], 128, 12) << x;
  }
}

TEST(Scaler, KeepsLayoutWhenReducingAndEnlarging) {
  // Left half red, right half blue; the edge must stay in the middle.
  auto halves = [](std::uint32_t w) {
    return [w](std::uint32_t x, auto) {
      return x < w / 2 ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
    };
  };
  const RgbaImage big = scaleTriangle(filled(3840, 2160, halves(3840)), {1920, 1080});
  EXPECT_EQ(at(big, 900, 500), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(big, 1020, 500), (std::array<int, 4>{0, 0, 255, 255}));
  const RgbaImage small = scaleTriangle(filled(200, 100, halves(200)), {360, 180});
  EXPECT_EQ(at(small, 170, 90), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(small, 190, 90), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(small, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(small, 359, 179), (std::array<int, 4>{0, 0, 255, 255}));
}

// The triangle filter written plainly in doubles, both axes at once.
std::vector<double> referenceWeights(std::uint32_t from, std::uint32_t to, std::uint32_t i) {
  const double ratio = static_cast<double>(from) / to, widen = std::max(ratio, 1.0);
  const double centre = (i + 0.5) * ratio;
  std::vector<double> w(from, 0.0);
  double total = 0;
  for (std::uint32_t s = 0; s < from; ++s) {
    const double d = std::abs((s + 0.5 - centre) / widen);
    w[s] = d < 1 ? 1 - d : 0;
    total += w[s];
  }
  for (double& v : w) v /= total;
  return w;
}

TEST(Scaler, MatchesAPlainTriangleFilterAtOddSizes) {
  std::uint32_t seed = 99;
  auto noise = [&](auto, auto) {
    seed = seed * 1103515245u + 12345u;
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                                       static_cast<std::uint8_t>(seed >> 8)};
  };
  const RgbaImage sources[] = {filled(37, 23, noise), filled(301, 97, noise), filled(1000, 61, noise)};
  const ImageSize targets[] = {{13, 7}, {80, 50}, {37, 5}, {5, 23}, {360, 116}, {181, 11}, {1, 1}};
  for (const RgbaImage& src : sources)
    for (ImageSize to : targets) {
      SCOPED_TRACE(::testing::Message() << src.width << "x" << src.height << " -> " << to.width << "x" << to.height);
      const RgbaImage out = scaleTriangle(src, to);
      ASSERT_EQ(out.rgba.size(), std::size_t{to.width} * to.height * 4);
      int worst = 0;
      for (std::uint32_t y = 0; y < to.height; ++y) {
        const auto wy = referenceWeights(src.height, to.height, y);
        for (std::uint32_t x = 0; x < to.width; ++x) {
          const auto wx = referenceWeights(src.width, to.width, x);
          for (int c = 0; c < 4; ++c) {
            double v = 0;
            for (std::uint32_t sy = 0; sy < src.height; ++sy) {
              if (wy[sy] == 0) continue;
              for (std::uint32_t sx = 0; sx < src.width; ++sx)
                v += wy[sy] * wx[sx] * src.rgba[(static_cast<std::size_t>(sy) * src.width + sx) * 4 + c];
            }
            worst = std::max(worst, std::abs(at(out, x, y)[c] - static_cast<int>(std::lround(v))));
          }
        }
      }
      // The scaler rounds to bytes between its two passes.
      EXPECT_LE(worst, 1);
    }
}

TEST(JpegEncoding, BaselineQuality70FullChromaThreeComponents) {
  testing::TempDir dir;
  auto encoder = JpegEncoder::create();
  ASSERT_TRUE(encoder);
  // A picture with colour detail so that subsampling would show.
  const RgbaImage picture = filled(64, 48, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                       static_cast<std::uint8_t>((x / 8 + y / 8) % 2 ? 230 : 20)};
  });
  auto bytes = encoder->encode(picture);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(writePrivateFile(dir / "a.jpg", bytes->data(), bytes->size()));

  const auto probe = testing::probeJpeg(dir / "a.jpg");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->width, 64u);
  EXPECT_EQ(probe->height, 48u);
  EXPECT_FALSE(probe->progressive);
  EXPECT_FALSE(probe->arithmetic);
  ASSERT_EQ(probe->components, 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(probe->hSampling[c], 1) << c;
    EXPECT_EQ(probe->vSampling[c], 1) << c;
  }
  EXPECT_EQ(probe->quantTable, (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(probe->quant[0], testing::annexKTable(0, 70));
  EXPECT_EQ(probe->quant[1], testing::annexKTable(1, 70));
  // Spot checks of the scaled tables themselves: 16 → 10, 99 → 59, 121 → 73.
  EXPECT_EQ(probe->quant[0][0], 10);
  EXPECT_EQ(probe->quant[0][6 * 8 + 5], 73);
  EXPECT_EQ(probe->quant[1][63], 59);

  const auto p = probe->pixel(40, 20);
  EXPECT_NEAR(p[0], 160, 12);
  EXPECT_NEAR(p[1], 100, 12);
}

TEST(JpegEncoding, WriteFailureIsReported) {
  testing::TempDir dir;
  const std::uint8_t bytes[] = {1, 2, 3};
  auto status = writePrivateFile(dir / "missing" / "a.jpg", bytes, 3);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), ErrorKind::Other);
  EXPECT_NE(status.error().message().find("a.jpg"), std::string::npos);
}

TEST(StoreMonitorPicture, WritesImageAndThumbnailAtTheirSizes) {
  testing::TempDir dir;
  auto encoder = JpegEncoder::create();
  ASSERT_TRUE(encoder);
  PixelBuffer grabbed{2560, 1440, 2560 * 4, std::vector<std::uint8_t>(2560 * 1440 * 4)};
  for (std::size_t i = 0; i < grabbed.bgrx.size(); i += 4) grabbed.bgrx[i] = 250;  // blue
  auto size = storeMonitorPicture(std::move(grabbed), *encoder, dir / "c-0.jpg", dir / "c-0_thumb.jpg");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (ImageSize{1920, 1080}));
  const auto image = testing::probeJpeg(dir / "c-0.jpg");
  const auto thumb = testing::probeJpeg(dir / "c-0_thumb.jpg");
  ASSERT_TRUE(image && thumb);
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);
  EXPECT_EQ(thumb->width, 360u);
  EXPECT_EQ(thumb->height, 203u);
  for (const auto& probe : {*image, *thumb}) {
    const auto p = probe.pixel(probe.width / 2, probe.height / 2);
    EXPECT_LE(p[0], 6);
    EXPECT_LE(p[1], 6);
    EXPECT_GE(p[2], 244);
  }
}

}  // namespace
}  // namespace vorn
