#pragma once

// The per-monitor steps of a capture and the queue rows it makes, free of any service state
// so that tests and the benchmark run exactly what a capture runs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/random.h"
#include "core/base/result.h"
#include "core/screenshots/image.h"
#include "core/screenshots/jpeg_encoder.h"
#include "core/store/records.h"
#include "core/tracker/tracker_api.h"

namespace vorn {

// "{capture}-{index}.jpg" and "{capture}-{index}_thumb.jpg".
std::string imageFileName(std::string_view captureId, std::int64_t index);
std::string thumbnailFileName(std::string_view captureId, std::int64_t index);

// One monitor whose files were written.
struct StoredMonitor {
  std::int64_t index = 0;
  ImageSize size;  // of the stored image
  std::filesystem::path imagePath;
  std::filesystem::path thumbPath;
};

// Reorders a grabbed picture, reduces it to the stored size, makes the thumbnail from the
// stored image, and encodes and writes both (image first). Returns the stored image's size;
// fails on the first encoding or write failure, leaving any file already written.
Result<ImageSize> storeMonitorPicture(PixelBuffer picture, JpegEncoder& encoder, const std::filesystem::path& imagePath,
                                      const std::filesystem::path& thumbPath);

// One queue row per stored monitor, in the given order, each with a fresh event identifier.
std::vector<PendingScreenshot> buildRows(const CaptureJob& job, const std::vector<StoredMonitor>& monitors,
                                         Random& random);

}  // namespace vorn
