#pragma once

#include <string>

#include "core/base/result.h"
#include "core/ingest/ingest_client.h"
#include "core/store/store.h"
#include "core/tracker/records.h"

namespace vorn {

// A row whose failed attempt would bring its count to this is given up instead.
inline constexpr std::int64_t kScreenshotGiveUpAttempts = 30;
// Rows tried per pass, oldest capture first.
inline constexpr std::int64_t kScreenshotsPerPass = 3;

// The screenshot step of a sync pass: up to three queued rows, each through the init,
// upload and complete handshake. A row that succeeds, that the server refuses with a client
// error, or whose counted failures reach the limit is removed with its files; network and
// storage-URL failures are never counted and end the step, as do counted failures below the
// limit.
Status upload_screenshots(const IngestClient& client, Store& store, const DeviceConfig& config,
                          const std::string& deviceKey);

}  // namespace vorn
