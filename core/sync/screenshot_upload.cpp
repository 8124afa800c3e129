#include "core/sync/screenshot_upload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/base/path_text.h"
#include "core/ingest/wire_records.h"

namespace vorn {

namespace {

Result<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  const auto failed = [&] { return AppError::other(fmt::format("{}: {}", path, std::strerror(errno))); };
  errno = 0;
  std::ifstream in(pathFromText(path), std::ios::binary);
  if (!in) return fail(failed());
  std::vector<std::uint8_t> bytes;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  if (in.bad()) return fail(failed());
  return bytes;
}

// One handshake. `ownFault` tells, on failure, whether it came from the row's own files or
// storage URLs rather than from the ingest server.
Status attempt(const IngestClient& client, Store& store, const DeviceConfig& config, const std::string& deviceKey,
               const PendingScreenshot& row, bool& ownFault) {
  ownFault = false;
  const auto initBody = screenshotInitBody(row);
  ASSIGN_OR_RETURN(json data, client.ingest(HttpMethod::Post, config, deviceKey, "/screenshots/init", &initBody));
  ASSIGN_OR_RETURN(auto init, decodeAs<ScreenshotInit>(data));
  RETURN_IF_ERROR(store.update_screenshot(row.event_id, init.screenshotId, row.attempts));
  if (init.status == "available") return ok();

  ownFault = true;
  ASSIGN_OR_RETURN(auto image, readWholeFile(row.image_path));
  if (init.uploadUrl) RETURN_IF_ERROR(client.upload_file(*init.uploadUrl, "image/jpeg", image));

  // A missing thumbnail is not worth failing the image for.
  if (init.thumbnailUploadUrl) {
    if (auto thumb = readWholeFile(row.thumb_path)) {
      RETURN_IF_ERROR(client.upload_file(*init.thumbnailUploadUrl, "image/jpeg", *thumb));
    }
  }
  ownFault = false;

  const auto completeBody = screenshotCompleteBody(init.screenshotId);
  ASSIGN_OR_RETURN(json completed,
                   client.ingest(HttpMethod::Post, config, deviceKey, "/screenshots/complete", &completeBody));
  (void)completed;
  return ok();
}

// The rows after `resumeAfter`, then from the oldest again up to the per-pass count.
Result<std::vector<PendingScreenshot>> nextRows(Store& store, const std::optional<ScreenshotKey>& resumeAfter) {
  if (!resumeAfter) return store.read_screenshots(kScreenshotsPerPass);
  ASSIGN_OR_RETURN(auto rows, store.read_screenshots_after(*resumeAfter, kScreenshotsPerPass));
  if (static_cast<std::int64_t>(rows.size()) < kScreenshotsPerPass) {
    ASSIGN_OR_RETURN(auto oldest, store.read_screenshots(kScreenshotsPerPass));
    for (auto& row : oldest) {
      if (static_cast<std::int64_t>(rows.size()) == kScreenshotsPerPass) break;
      const bool taken =
          std::any_of(rows.begin(), rows.end(), [&](const PendingScreenshot& r) { return r.event_id == row.event_id; });
      if (!taken) rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace

bool refusesTheScreenshot(const AppError& error) {
  if (error.kind() != ErrorKind::Api || isAccessAnswer(error)) return false;
  const std::uint16_t s = error.status();
  return s == 400 || s == 404 || s == 413 || s == 422 || error.code() == "VALIDATION_ERROR";
}

Status upload_screenshots(const IngestClient& client, Store& store, const DeviceConfig& config,
                          const std::string& deviceKey, std::optional<ScreenshotKey>& resumeAfter) {
  ASSIGN_OR_RETURN(auto rows, nextRows(store, resumeAfter));
  std::optional<AppError> firstFailure;
  for (const auto& row : rows) {
    bool ownFault = false;
    auto result = attempt(client, store, config, deviceKey, row, ownFault);
    if (result || refusesTheScreenshot(result.error())) {
      RETURN_IF_ERROR(store.remove_screenshot(row));
      continue;
    }
    const AppError& error = result.error();
    if (error.kind() == ErrorKind::DeviceBlocked) return fail(error);
    // A network failure or an access answer says nothing about this image: it waits,
    // uncounted, for as long as delivery does not work.
    const bool counted = error.kind() != ErrorKind::Network && !isAccessAnswer(error);
    if (counted && row.attempts + 1 >= kScreenshotGiveUpAttempts) {
      RETURN_IF_ERROR(store.remove_screenshot(row));
      continue;
    }
    if (counted) RETURN_IF_ERROR(store.update_screenshot(row.event_id, std::nullopt, row.attempts + 1));
    // A row that keeps failing must not hold back the rows captured after it.
    resumeAfter = ScreenshotKey{row.captured_at, row.monitor_index, row.event_id};
    if (!ownFault) return fail(error);
    if (!firstFailure) firstFailure = error;
  }
  if (firstFailure) return fail(*firstFailure);
  return ok();
}

}  // namespace vorn
