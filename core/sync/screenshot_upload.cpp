#include "core/sync/screenshot_upload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/ingest/wire_records.h"

namespace vorn {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Result<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(AppError::other(fmt::format("{}: {}", path, std::strerror(errno))));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (std::ferror(f.get())) return fail(AppError::other(fmt::format("{}: {}", path, std::strerror(errno))));
      break;
    }
  }
  return bytes;
}

Status attempt(const IngestClient& client, Store& store, const DeviceConfig& config, const std::string& deviceKey,
               const PendingScreenshot& row) {
  const auto initBody = screenshotInitBody(row);
  ASSIGN_OR_RETURN(json data, client.ingest(HttpMethod::Post, config, deviceKey, "/screenshots/init", &initBody));
  ASSIGN_OR_RETURN(auto init, decodeAs<ScreenshotInit>(data));
  RETURN_IF_ERROR(store.update_screenshot(row.event_id, init.screenshotId, row.attempts));
  if (init.status == "available") return ok();

  ASSIGN_OR_RETURN(auto image, readWholeFile(row.image_path));
  if (init.uploadUrl) RETURN_IF_ERROR(client.upload_file(*init.uploadUrl, "image/jpeg", image));

  // A missing thumbnail is not worth failing the image for.
  if (init.thumbnailUploadUrl) {
    if (auto thumb = readWholeFile(row.thumb_path)) {
      RETURN_IF_ERROR(client.upload_file(*init.thumbnailUploadUrl, "image/jpeg", *thumb));
    }
  }

  const auto completeBody = screenshotCompleteBody(init.screenshotId);
  ASSIGN_OR_RETURN(json completed,
                   client.ingest(HttpMethod::Post, config, deviceKey, "/screenshots/complete", &completeBody));
  (void)completed;
  return ok();
}

}  // namespace

Status upload_screenshots(const IngestClient& client, Store& store, const DeviceConfig& config,
                          const std::string& deviceKey) {
  ASSIGN_OR_RETURN(auto rows, store.read_screenshots(kScreenshotsPerPass));
  for (const auto& row : rows) {
    auto result = attempt(client, store, config, deviceKey, row);
    if (result) {
      RETURN_IF_ERROR(store.remove_screenshot(row));
      continue;
    }
    const AppError& error = result.error();
    switch (error.kind()) {
      case ErrorKind::Network:
      case ErrorKind::DeviceBlocked: return fail(error);
      case ErrorKind::Api:
        if (error.status() < 500 && error.status() != 429) {
          // The server refuses this image for good.
          RETURN_IF_ERROR(store.remove_screenshot(row));
          continue;
        }
        break;
      default: break;
    }
    if (row.attempts + 1 >= kScreenshotGiveUpAttempts) {
      RETURN_IF_ERROR(store.remove_screenshot(row));
      continue;
    }
    RETURN_IF_ERROR(store.update_screenshot(row.event_id, std::nullopt, row.attempts + 1));
    return fail(error);
  }
  return ok();
}

}  // namespace vorn
