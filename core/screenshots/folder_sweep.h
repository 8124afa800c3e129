#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/instant.h"
#include "core/store/records.h"

namespace vorn {

// Files younger than this are never swept: a capture that is still encoding, or a review
// that is still pending, wrote its files only moments ago.
inline constexpr std::chrono::hours kOrphanAge{1};

// Start-up care of the screenshots folder. Files left by captures that ended early, by reviews
// pending when the program ended and by sign-out are otherwise never removed. Removes each
// regular file that no row of `referenced` names (by path or by file name) and whose last
// change is more than kOrphanAge before `now`; everything kept is narrowed to 0600 and the
// folder to 0700. With `referenced` absent (the queue could not be read) nothing is removed.
// Folders and links inside are left alone; a missing folder is fine.
void sweepScreenshotFolder(const std::filesystem::path& folder,
                           const std::optional<std::vector<PendingScreenshot>>& referenced, Instant now);

}  // namespace vorn
