#pragma once

// Decodes a JPEG file with libjpeg's own decompressor and reports what its headers say, so
// tests check the encoding independently of the encoder.

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace vorn::testing {

struct JpegProbe {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool progressive = true;
  bool arithmetic = true;
  std::array<int, 3> hSampling{};
  std::array<int, 3> vSampling{};
  std::array<int, 3> quantTable{};  // table number per component
  // quantval of tables 0 and 1 in natural (row-major) order; empty when absent.
  std::array<std::vector<int>, 2> quant;
  std::vector<std::uint8_t> rgb;  // decoded pixels, 3 bytes each

  std::array<int, 3> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

namespace detail {
struct ProbeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
inline void probeErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ProbeError*>(cinfo->err)->jump, 1); }
}  // namespace detail

inline std::optional<JpegProbe> probeJpeg(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return std::nullopt;

  JpegProbe probe;
  jpeg_decompress_struct cinfo{};
  detail::ProbeError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = detail::probeErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  probe.width = cinfo.image_width;
  probe.height = cinfo.image_height;
  probe.components = cinfo.num_components;
  probe.progressive = cinfo.progressive_mode;
  probe.arithmetic = cinfo.arith_code;
  for (int c = 0; c < std::min(3, cinfo.num_components); ++c) {
    probe.hSampling[c] = cinfo.comp_info[c].h_samp_factor;
    probe.vSampling[c] = cinfo.comp_info[c].v_samp_factor;
    probe.quantTable[c] = cinfo.comp_info[c].quant_tbl_no;
  }
  for (int t = 0; t < 2; ++t) {
    if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
    for (int i = 0; i < DCTSIZE2; ++i) probe.quant[t].push_back(cinfo.quant_tbl_ptrs[t]->quantval[i]);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  probe.rgb.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &probe.rgb[static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return probe;
}

// The standard tables (JPEG annex K), natural order, scaled for a quality as libjpeg's rule:
// scale = 200 − 2q for q ≥ 50; entry = (entry × scale + 50) / 100 clamped to 1..255.
inline std::vector<int> annexKTable(int which, int quality) {
  static constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                           24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> out;
  for (int v : which == 0 ? kLuminance : kChrominance) out.push_back(std::clamp((v * scale + 50) / 100, 1, 255));
  return out;
}

}  // namespace vorn::testing
