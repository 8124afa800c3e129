#include "core/screenshots/capture.h"

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/base/private_files.h"

namespace vorn {

std::string imageFileName(std::string_view captureId, std::int64_t index) {
  return fmt::format("{}-{}.jpg", captureId, index);
}

std::string thumbnailFileName(std::string_view captureId, std::int64_t index) {
  return fmt::format("{}-{}_thumb.jpg", captureId, index);
}

Result<ImageSize> storeMonitorPicture(PixelBuffer picture, JpegEncoder& encoder, const std::filesystem::path& imagePath,
                                      const std::filesystem::path& thumbPath) {
  RgbaImage full = reorderToRgba(std::move(picture));
  const ImageSize storedSize = storedImageSize({full.width, full.height});
  RgbaImage stored =
      (storedSize == ImageSize{full.width, full.height}) ? std::move(full) : scaleTriangle(full, storedSize);
  const RgbaImage thumbnail = scaleTriangle(stored, thumbnailSize(storedSize));

  ASSIGN_OR_RETURN(JpegBytes image, encoder.encode(stored));
  RETURN_IF_ERROR(writePrivateFile(imagePath, image.data(), image.size()));
  ASSIGN_OR_RETURN(JpegBytes thumb, encoder.encode(thumbnail));
  RETURN_IF_ERROR(writePrivateFile(thumbPath, thumb.data(), thumb.size()));
  return storedSize;
}

std::vector<PendingScreenshot> buildRows(const CaptureJob& job, const std::vector<StoredMonitor>& monitors,
                                         Random& random) {
  const std::string capturedAt = formatOffset(job.capturedAt);
  std::vector<PendingScreenshot> rows;
  rows.reserve(monitors.size());
  for (const StoredMonitor& m : monitors) {
    PendingScreenshot row;
    row.event_id = uuidV4(random);
    row.session_id = job.sessionId;
    row.captured_at = capturedAt;
    row.monitor_index = m.index;
    row.width = m.size.width;
    row.height = m.size.height;
    row.activity_percent = job.activityPercent;
    row.image_path = pathText(m.imagePath);
    row.thumb_path = pathText(m.thumbPath);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vorn
