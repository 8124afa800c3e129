#include "core/screenshots/screenshot_service.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/base/path_text.h"
#include "core/base/private_files.h"
#include "core/screenshots/capture.h"
#include "core/screenshots/data_url.h"
#include "core/screenshots/folder_sweep.h"
#include "core/screenshots/jpeg_encoder.h"
#include "core/screenshots/review_windows.h"
#include "core/store/store.h"

namespace vorn {
namespace {

std::filesystem::path absoluteFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  return ec ? folder : absolute;
}

void deleteFiles(const std::vector<PendingScreenshot>& rows) {
  for (const PendingScreenshot& row : rows) {
    std::error_code ec;
    std::filesystem::remove(pathFromText(row.image_path), ec);
    std::filesystem::remove(pathFromText(row.thumb_path), ec);
  }
}

}  // namespace

ScreenshotService::ScreenshotService(Store& store, Displays& displays, WindowHost& windows, Notifier& notifier,
                                     const Clock& clock, Random& random, TaskRunner& tasks, ReviewTarget& target,
                                     std::filesystem::path screenshotsFolder)
    : store_(store),
      displays_(displays),
      windows_(windows),
      notifier_(notifier),
      clock_(clock),
      random_(random),
      tasks_(tasks),
      target_(target),
      folder_(absoluteFolder(screenshotsFolder)) {}

void ScreenshotService::capture(const CaptureJob& job) {
  const std::string captureId = uuidV4(random_);
  if (!createPrivateFolder(folder_)) return;
  auto monitors = displays_.monitors();
  if (!monitors) return;
  auto encoder = JpegEncoder::create();
  if (!encoder) return;

  std::vector<StoredMonitor> stored;
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    // A monitor that cannot be read is left out; its index stays taken.
    auto picture = displays_.grab((*monitors)[i]);
    if (!picture) continue;
    StoredMonitor m;
    m.index = static_cast<std::int64_t>(i);
    m.imagePath = folder_ / imageFileName(captureId, m.index);
    m.thumbPath = folder_ / thumbnailFileName(captureId, m.index);
    auto size = storeMonitorPicture(std::move(*picture), *encoder, m.imagePath, m.thumbPath);
    // An encoding or write failure ends the whole capture; files already written stay.
    if (!size) return;
    m.size = *size;
    stored.push_back(std::move(m));
  }
  if (stored.empty()) return;

  std::vector<PendingScreenshot> rows = buildRows(job, stored, random_);
  if (!target_.preferences().screenshotNotify) {
    // A sign-out while the screens were grabbed or encoded keeps these rows out.
    if (!store_.insert_screenshots(rows, job.accountGeneration)) deleteFiles(rows);
    return;
  }
  beginReview(captureId, std::move(rows), job.capturedAt, job.accountGeneration);
}

void ScreenshotService::beginReview(std::string captureId, std::vector<PendingScreenshot> rows, Instant capturedAt,
                                    std::optional<std::uint64_t> accountGeneration) {
  PendingReview review{captureId, std::move(rows), capturedAt, clock_.now() + kReviewDuration,
                       accountGeneration ? *accountGeneration : store_.account_generation()};
  const std::vector<PendingScreenshot> shown = review.rows;
  {
    std::lock_guard lock(mutex_);
    reviews_.push_back(std::move(review));
  }
  showToast(shown);
  tasks_.postDelayed(kReviewDuration, [this, id = std::move(captureId)] { endReview(id); });
}

void ScreenshotService::showToast(const std::vector<PendingScreenshot>& rows) {
  Status shown = ok();
  if (windows_.exists(kToastLabel)) {
    // The view reloads the newest review on this event; a failure to deliver it is harmless.
    windows_.emitTo(kToastLabel, kReviewEvent, nullptr);
    shown = windows_.show(kToastLabel, false);
  } else {
    shown = windows_.create(toastWindowSpec(windows_.primaryMonitor()));
  }
  if (shown) return;
  const Preferences prefs = target_.preferences();
  if (prefs.screenshotNotify) (void)notifier_.notify(reviewNotification(rows.size(), prefs.screenshotSound));
}

std::optional<PendingReview> ScreenshotService::takeReview(const std::string& captureId, std::size_t* remaining) {
  std::lock_guard lock(mutex_);
  std::optional<PendingReview> taken;
  for (auto it = reviews_.begin(); it != reviews_.end(); ++it) {
    if (it->captureId == captureId) {
      taken = std::move(*it);
      reviews_.erase(it);
      break;
    }
  }
  if (remaining) *remaining = reviews_.size();
  return taken;
}

void ScreenshotService::endReview(const std::string& captureId) {
  std::size_t remaining = 0;
  std::optional<PendingReview> review = takeReview(captureId, &remaining);
  // Signed out meanwhile: the files go. The generation check also covers a sign-out that has
  // wiped the store but not yet dropped the configuration.
  if (review && !(target_.isConfigured() && store_.insert_screenshots(review->rows, review->accountGeneration))) {
    deleteFiles(review->rows);
  }
  // The toast is not kept hidden for the next capture: a window costs a page's memory.
  if (remaining == 0) windows_.destroy(kToastLabel);
  target_.pushState();
}

Result<nlohmann::ordered_json> ScreenshotService::screenshotReview() {
  std::optional<PendingReview> newest;
  {
    std::lock_guard lock(mutex_);
    if (!reviews_.empty()) newest = reviews_.back();
  }
  if (!newest) return nlohmann::ordered_json(nullptr);
  return reviewRecord(*newest, target_.preferences().screenshotSound);
}

Result<nlohmann::ordered_json> ScreenshotService::discardScreenshot(const std::string& captureId) {
  std::optional<PendingReview> review = takeReview(captureId, nullptr);
  if (!review) return fail(AppError::invalidState("Too late: this screenshot was already saved"));
  deleteFiles(review->rows);
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> ScreenshotService::screenshotImages(const std::string& captureId) {
  std::vector<PendingScreenshot> rows;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(reviews_.begin(), reviews_.end(),
                           [&](const PendingReview& r) { return r.captureId == captureId; });
    if (it == reviews_.end()) return nlohmann::ordered_json(nullptr);
    rows = it->rows;
  }
  auto images = nlohmann::ordered_json::array();
  for (const PendingScreenshot& row : rows) {
    if (auto url = jpegDataUrl(pathFromText(row.image_path))) images.push_back(std::move(*url));
  }
  return images;
}

Result<nlohmann::ordered_json> ScreenshotService::openScreenshotViewer() {
  windows_.destroy(kToastLabel);
  if (windows_.exists(kViewerLabel)) {
    windows_.emitTo(kViewerLabel, kReviewEvent, nullptr);
    if (Status s = windows_.show(kViewerLabel, true); !s) return fail(AppError::other(s.error().message()));
  } else if (Status s = windows_.create(viewerWindowSpec()); !s) {
    return fail(AppError::other(s.error().message()));
  }
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> ScreenshotService::hideScreenshotToast() {
  windows_.destroy(kToastLabel);
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> ScreenshotService::hideScreenshotViewer() {
  windows_.destroy(kViewerLabel);
  return nlohmann::ordered_json(nullptr);
}

std::vector<PendingReview> ScreenshotService::pendingReviews() const {
  std::lock_guard lock(mutex_);
  return reviews_;
}

void ScreenshotService::sweepFolder() {
  std::optional<std::vector<PendingScreenshot>> referenced;
  if (auto queued = store_.read_screenshots(std::numeric_limits<std::int64_t>::max())) referenced = std::move(*queued);
  if (referenced) {
    for (PendingReview& review : pendingReviews())
      referenced->insert(referenced->end(), review.rows.begin(), review.rows.end());
  }
  sweepScreenshotFolder(folder_, referenced, clock_.now());
}

nlohmann::ordered_json reviewRecord(const PendingReview& review, bool sound) {
  nlohmann::ordered_json record;
  record["captureId"] = review.captureId;
  record["capturedAt"] = formatZ(review.capturedAt);
  record["expiresAt"] = formatZ(review.expiresAt);
  record["screens"] = review.rows.size();
  std::optional<std::string> thumbnail =
      review.rows.empty() ? std::nullopt : jpegDataUrl(pathFromText(review.rows.front().thumb_path));
  record["thumbnail"] = thumbnail ? nlohmann::ordered_json(*thumbnail) : nlohmann::ordered_json(nullptr);
  record["sound"] = sound;
  return record;
}

}  // namespace vorn
