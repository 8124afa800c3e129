#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/instant.h"
#include "core/base/random.h"
#include "core/base/result.h"
#include "core/store/records.h"
#include "core/tracker/tracker_api.h"
#include "platform/platform.h"

namespace vorn {

class Store;

inline constexpr std::chrono::seconds kReviewDuration{15};

// A capture waiting for the user's decision.
struct PendingReview {
  std::string captureId;
  std::vector<PendingScreenshot> rows;  // in monitor order, never empty
  Instant capturedAt;
  Instant expiresAt;
  // The store's account generation of the capture; the rows are queued only if it still holds.
  std::uint64_t accountGeneration = 0;
};

// Captures every monitor to JPEG files and either queues the rows at once or holds them for a
// 15-second review with its toast and viewer windows, and serves the review commands.
//
// Threading: every member may be called from any thread, and captures may overlap. The pending
// reviews sit behind the service's own mutex, held only for the list operation itself and never
// while calling out (window host, notifier, review target, store or files), so it is never held
// together with the tracker lock. Removal by capture identifier makes a discard and the end of
// that review exclusive: whichever removes it first decides its fate.
//
// Delayed end-of-review tasks hold a reference to the service, which therefore lives as long as
// the task runner (the whole process in the app).
class ScreenshotService {
 public:
  ScreenshotService(Store& store, Displays& displays, WindowHost& windows, Notifier& notifier, const Clock& clock,
                    Random& random, TaskRunner& tasks, ReviewTarget& target, std::filesystem::path screenshotsFolder);
  ScreenshotService(const ScreenshotService&) = delete;
  ScreenshotService& operator=(const ScreenshotService&) = delete;

  // Runs a whole capture on the calling thread; every failure ends it silently.
  void capture(const CaptureJob& job);
  // Whether the screens can be captured here.
  Capability captureCapability() { return displays_.capability(); }
  // Asks the user for permission to capture. Only for the user's own click: it may show the
  // desktop's dialog and wait for the answer.
  Status requestCaptureGrant() { return displays_.requestGrant(); }

  // Registers a review of a capture's rows, shows the toast (or the fallback notification)
  // and schedules the end of the review. Without a generation the store's current one is taken.
  void beginReview(std::string captureId, std::vector<PendingScreenshot> rows, Instant capturedAt,
                   std::optional<std::uint64_t> accountGeneration = std::nullopt);
  // The scheduled end of a review: queue the rows while configured and not signed out since
  // the capture, otherwise delete the files; hide the toast when no review remains, and push
  // the state.
  void endReview(const std::string& captureId);

  // The commands. Each answers JSON null where the command answers nothing.
  // "screenshot_review": the newest pending review's record, or null.
  Result<nlohmann::ordered_json> screenshotReview();
  // "discard_screenshot": deletes the capture's files while its review is pending.
  Result<nlohmann::ordered_json> discardScreenshot(const std::string& captureId);
  // "screenshot_images": data URLs of the pending capture's images in monitor order, or null.
  Result<nlohmann::ordered_json> screenshotImages(const std::string& captureId);
  // "open_screenshot_viewer": hides the toast and shows (or creates) the focused viewer.
  Result<nlohmann::ordered_json> openScreenshotViewer();
  // "hide_screenshot_toast" and "hide_screenshot_viewer".
  Result<nlohmann::ordered_json> hideScreenshotToast();
  Result<nlohmann::ordered_json> hideScreenshotViewer();

  // Start-up care of the folder (see sweepScreenshotFolder): files that neither the queue nor
  // a pending review refers to and that are older than an hour are removed.
  void sweepFolder();

  // Copies of the pending reviews, oldest first.
  std::vector<PendingReview> pendingReviews() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void showToast(const std::vector<PendingScreenshot>& rows);
  std::optional<PendingReview> takeReview(const std::string& captureId, std::size_t* remaining);

  Store& store_;
  Displays& displays_;
  WindowHost& windows_;
  Notifier& notifier_;
  const Clock& clock_;
  Random& random_;
  TaskRunner& tasks_;
  ReviewTarget& target_;
  const std::filesystem::path folder_;

  mutable std::mutex mutex_;
  std::vector<PendingReview> reviews_;  // newest last
};

// The review record: captureId, capturedAt, expiresAt, screens, thumbnail, sound, in that order.
nlohmann::ordered_json reviewRecord(const PendingReview& review, bool sound);

}  // namespace vorn
