#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/ingest/ingest_client.h"
#include "core/store/store.h"
#include "core/tracker/records.h"

namespace vorn {

// A row whose counted failure would bring its count to this is given up instead.
inline constexpr std::int64_t kScreenshotGiveUpAttempts = 30;
// Rows tried per pass, oldest capture first.
inline constexpr std::int64_t kScreenshotsPerPass = 3;

// The server refuses this very screenshot (400, 404, 413, 422, or "VALIDATION_ERROR"): the
// only answers that give a row up before its counted failures run out.
bool refusesTheScreenshot(const AppError& error);

// The screenshot step of a sync pass: up to three queued rows, each through the init, upload
// and complete handshake. A row that succeeds or that the server refuses is removed with its
// files. Every other failure keeps the row and moves it behind the others by setting
// `resumeAfter`, where the next step starts (wrapping round to the oldest). Failures of the
// kinds that say something about the upload itself (server errors, 429, unreadable files,
// undecodable answers) are counted, and the row is given up at the limit; network failures
// and access answers (`isAccessAnswer`) are never counted. A failure at the row's own files
// or storage URLs lets the next row go; any other failure ends the step. The step answers
// its first failure, or the Storage error of a queue operation.
Status upload_screenshots(const IngestClient& client, Store& store, const DeviceConfig& config,
                          const std::string& deviceKey, std::optional<ScreenshotKey>& resumeAfter);

}  // namespace vorn
