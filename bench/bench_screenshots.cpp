// The capture path of one monitor — reorder, scale, encode and write both files — from a
// grabbed 1920x1080 and 3840x2160 buffer, beside its floor in the same run: the same pixels
// encoded once at full size by tjCompress2 (quality 70, 4:4:4) straight from the X buffer.
// The grab itself is measured separately when $DISPLAY names a server large enough.
//
// Target: the path within 2x of the floor (it also scales and writes a thumbnail).

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/screenshots/capture.h"
#include "core/screenshots/jpeg_encoder.h"
#include "platform/linux/x11_displays.h"

namespace {

using vorn::PixelBuffer;

// A desktop-like picture: gradient background, flat windows with title bars, and lines of
// small dark glyphs, so the encoder sees both flat areas and fine detail.
PixelBuffer desktop(std::uint32_t w, std::uint32_t h) {
  PixelBuffer b{w, h, w * 4, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &b.bgrx[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(120 + 100 * y / h);
      p[1] = static_cast<std::uint8_t>(60 + 80 * x / w);
      p[2] = 40;
      p[3] = 0;
    }
  for (int win = 0; win < 6; ++win) {
    const std::uint32_t x0 = next() % (w / 2), y0 = next() % (h / 2), ww = w / 3 + next() % (w / 4),
                        wh = h / 3 + next() % (h / 4);
    for (std::uint32_t y = y0; y < std::min(h, y0 + wh); ++y)
      for (std::uint32_t x = x0; x < std::min(w, x0 + ww); ++x) {
        std::uint8_t* p = &b.bgrx[(static_cast<std::size_t>(y) * w + x) * 4];
        const bool title = y < y0 + 28;
        const bool glyph = !title && (y - y0) % 20 < 12 && (next() >> 28) < 5;
        const std::uint8_t v = title ? 70 : glyph ? 30 : 245;
        p[0] = p[1] = p[2] = v;
      }
  }
  return b;
}

const PixelBuffer& picture(std::int64_t width) {
  static const PixelBuffer hd = desktop(1920, 1080);
  static const PixelBuffer uhd = desktop(3840, 2160);
  return width == 1920 ? hd : uhd;
}

void BM_CapturePath(benchmark::State& state) {
  const PixelBuffer& source = picture(state.range(0));
  const auto folder = std::filesystem::temp_directory_path() / "vorn-bench-screenshots";
  std::filesystem::create_directories(folder);
  auto encoder = vorn::JpegEncoder::create();
  if (!encoder) return state.SkipWithError("no JPEG encoder");
  for (auto _ : state) {
    state.PauseTiming();
    PixelBuffer grabbed = source;  // each grab hands over a fresh buffer
    state.ResumeTiming();
    auto size =
        vorn::storeMonitorPicture(std::move(grabbed), *encoder, folder / "bench-0.jpg", folder / "bench-0_thumb.jpg");
    if (!size) return state.SkipWithError(size.error().message().c_str());
    benchmark::DoNotOptimize(size);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CapturePath)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorTjCompress(benchmark::State& state) {
  const PixelBuffer& source = picture(state.range(0));
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  const unsigned long capacity = tjBufSize(static_cast<int>(source.width), static_cast<int>(source.height), TJSAMP_444);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> out(tjAlloc(static_cast<int>(capacity)), tjFree);
  for (auto _ : state) {
    unsigned char* buf = out.get();
    unsigned long size = capacity;
    if (tjCompress2(handle.get(), source.bgrx.data(), static_cast<int>(source.width), static_cast<int>(source.stride),
                    static_cast<int>(source.height), TJPF_BGRX, &buf, &size, TJSAMP_444, 70, TJFLAG_NOREALLOC) != 0)
      return state.SkipWithError(tjGetErrorStr2(handle.get()));
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_FloorTjCompress)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grab alone, from the server named by $DISPLAY (skipped without one).
void grabBench(benchmark::State& state, bool sharedMemory) {
  auto displays = vorn::X11Displays::open(nullptr, sharedMemory);
  if (!displays) return state.SkipWithError(displays.error().message().c_str());
  const vorn::MonitorRect rect{
      0,    0,      static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(0) * 9 / 16),
      true, "bench"};
  for (auto _ : state) {
    auto grabbed = (*displays)->grab(rect);
    if (!grabbed) return state.SkipWithError(grabbed.error().message().c_str());
    benchmark::DoNotOptimize(grabbed->bgrx.data());
  }
  if (sharedMemory && !(*displays)->usesSharedMemory()) state.SkipWithError("fell back to XGetImage");
}
void BM_GrabXShm(benchmark::State& state) { grabBench(state, true); }
void BM_GrabXGetImage(benchmark::State& state) { grabBench(state, false); }
BENCHMARK(BM_GrabXShm)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrabXGetImage)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
