/*
 * Takes screenshots of every monitor through a portal screencast session whose permission is kept
 * on disk as a restore grant. requestGrant shows the dialog, checks that every monitor was allowed
 * and stores the token with the monitor layout it was given for. Later, monitors() replays that
 * token in capture(), which checks the layout, starts a session, reads one frame per stream over
 * PipeWire and keeps the frames by connector name for grab() to hand out. known_ and frames_ are
 * guarded by stateMutex_, while requestMutex_ lets only one portal request run at a time.
 */
#include "platform/gnome/portal_screencast_displays.h"

#include <unistd.h>

#include <utility>

#include "platform/gnome/pipewire_frames.h"

namespace vorn::gnome {
namespace {

constexpr const char* kMechanism = "screencast-portal";
constexpr const char* kAskDetail = "Vorn needs your permission to take screenshots.";

}  // namespace

// The constructor is private, so this is the only way to get an object; it fails without building
// one when the session bus cannot be opened.
Result<std::unique_ptr<PortalScreenCastDisplays>> PortalScreenCastDisplays::open(Options options) {
  ASSIGN_OR_RETURN(Connection bus, openSessionBus());
  return std::unique_ptr<PortalScreenCastDisplays>(new PortalScreenCastDisplays(std::move(bus), std::move(options)));
}

// capability() returns this stored non-Ok state ahead of its own file checks until a full capture
// or grant sets Ok again.
void PortalScreenCastDisplays::needsGrant(std::string detail) {
  std::lock_guard lock(stateMutex_);
  known_ = Capability{kMechanism, CapabilityState::NeedsGrant, std::move(detail)};
}

Result<std::vector<MonitorRect>> PortalScreenCastDisplays::monitors() {
  // try_to_lock: while requestGrant holds the lock (its dialog may stay open for grantLimit), this
  // call fails at once instead of waiting.
  std::unique_lock request(requestMutex_, std::try_to_lock);
  if (!request.owns_lock()) return fail(AppError::other("a screen capture permission request is open"));
  {
    std::lock_guard lock(stateMutex_);
    // Frames from an earlier capture are dropped first, so grab() never returns an old frame, even
    // when this capture fails.
    frames_.clear();
  }
  return capture();
}

Result<std::vector<MonitorRect>> PortalScreenCastDisplays::capture() {
  ASSIGN_OR_RETURN(std::vector<LogicalMonitor> layout, currentLayout(bus_.get()));
  auto grant = loadRestoreGrant(options_.grantFile);
  if (!grant) {
    needsGrant(kAskDetail);
    return fail(AppError::other("screen capture needs the user's permission"));
  }
  if (!sameMonitors(grant->layout, layout)) {
    needsGrant("The monitors changed: Vorn needs your permission again to take screenshots.");
    return fail(AppError::other("the monitors changed since screen capture was allowed"));
  }

  ScreenCastPortal portal(bus_.get());
  auto started = portal.start(grant->token, options_.captureLimit);
  if (!started) {
    // A portal that is not there or failed on its own says nothing about the grant.
    if (portal.failure() == PortalFailure::Unreachable || portal.failure() == PortalFailure::Failed) {
      return fail(started.error());
    }
    // Refused, or left unanswered (a dialog came up): the token no longer starts a session by
    // itself.
    forgetRestoreGrant(options_.grantFile);
    needsGrant(kAskDetail);
    return fail(started.error());
  }
  // The portal takes each token once and hands out the next one with the session.
  if (!started->restoreToken.empty()) {
    (void)saveRestoreGrant(options_.grantFile, RestoreGrant{started->restoreToken, layout});
  }
  // A different stream count means the stored grant does not cover the monitors now in use, so the
  // session is closed and the grant dropped.
  if (started->streams.size() != layout.size()) {
    portal.close(started->session);
    forgetRestoreGrant(options_.grantFile);
    needsGrant("The monitors changed: Vorn needs your permission again to take screenshots.");
    return fail(AppError::other("the permitted monitors are not the monitors in use"));
  }
  auto fd = portal.openPipeWireRemote(started->session);
  if (!fd) {
    portal.close(started->session);
    return fail(fd.error());
  }
  std::vector<std::uint32_t> nodes;
  for (const PortalStream& s : started->streams) nodes.push_back(s.node);
  std::vector<vorn_pw_frame> frames(nodes.size());
  char error[256];
  // vorn_pw_grab_frames takes over and closes fd; on failure, error holds its message and any
  // frames it had read are already freed.
  const int grabbed =
      vorn_pw_grab_frames(*fd, nodes.data(), nodes.size(), static_cast<int>(options_.frameLimit.count()), frames.data(),
                          error, sizeof(error));
  portal.close(started->session);
  if (grabbed != 0) return fail(AppError::other(error));

  // Streams carry the layout position of their monitor; the monitors keep mutter's order.
  std::vector<MonitorRect> result;
  std::map<std::string, PixelBuffer> byName;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const LogicalMonitor& m = layout[i];
    // Pairs each layout monitor with the stream at the same position, or the stream of the same
    // index when none matches. Example: monitors A at (0,0) and B at (1920,0) with streams at
    // (1920,0) and (0,0) give A stream 1 and B stream 0.
    std::size_t match = i;
    for (std::size_t s = 0; s < started->streams.size(); ++s) {
      if (started->streams[s].x == m.x && started->streams[s].y == m.y) match = s;
    }
    vorn_pw_frame& frame = frames[match];
    PixelBuffer buffer;
    buffer.width = frame.width;
    buffer.height = frame.height;
    buffer.stride = frame.stride;
    if (frame.bgrx != nullptr) buffer.bgrx.assign(frame.bgrx, frame.bgrx + std::size_t{frame.stride} * frame.height);
    // Position, primary flag and connector come from the layout; the size comes from the frame
    // actually received.
    result.push_back(MonitorRect{m.x, m.y, frame.width, frame.height, m.primary, m.connector});
    byName[m.connector] = std::move(buffer);
  }
  // The pixels were copied into byName above, so every C frame can be freed here.
  for (vorn_pw_frame& frame : frames) vorn_pw_frame_free(&frame);
  std::lock_guard lock(stateMutex_);
  frames_ = std::move(byName);
  known_ = Capability{kMechanism, CapabilityState::Ok, ""};
  return result;
}

// Moves the frame out of frames_, so a second grab of the same monitor fails until monitors()
// captures again.
Result<PixelBuffer> PortalScreenCastDisplays::grab(const MonitorRect& monitor) {
  std::lock_guard lock(stateMutex_);
  auto found = frames_.find(monitor.name);
  if (found == frames_.end()) return fail(AppError::other("no frame of monitor " + monitor.name));
  PixelBuffer buffer = std::move(found->second);
  frames_.erase(found);
  return buffer;
}

Capability PortalScreenCastDisplays::capability() {
  ScreenCastPortal portal(bus_.get());
  auto version = portal.version();
  if (!version) return {kMechanism, CapabilityState::Unsupported, "The desktop's screen cast portal is not running."};
  if (*version < 4) {
    return {kMechanism, CapabilityState::Unsupported,
            "The desktop's screen cast portal cannot remember a permission; screenshots are not taken."};
  }
  {
    std::lock_guard lock(stateMutex_);
    // Only a stored non-Ok state short-circuits; a stored Ok is checked again against the grant
    // file and the current layout.
    if (known_ && known_->state != CapabilityState::Ok) return *known_;
  }
  auto grant = loadRestoreGrant(options_.grantFile);
  if (!grant) return {kMechanism, CapabilityState::NeedsGrant, kAskDetail};
  auto layout = currentLayout(bus_.get());
  // A layout that cannot be read leaves the answer Ok; only a readable, different layout asks for
  // a new grant.
  if (layout && !sameMonitors(grant->layout, *layout)) {
    return {kMechanism, CapabilityState::NeedsGrant,
            "The monitors changed: Vorn needs your permission again to take screenshots."};
  }
  return {kMechanism, CapabilityState::Ok, ""};
}

Status PortalScreenCastDisplays::requestGrant() {
  std::unique_lock request(requestMutex_, std::try_to_lock);
  if (!request.owns_lock()) return fail(AppError::other("a screen capture permission request is already open"));
  ASSIGN_OR_RETURN(std::vector<LogicalMonitor> layout, currentLayout(bus_.get()));
  ScreenCastPortal portal(bus_.get());
  // With no restore token the portal shows its dialog, and grantLimit bounds each wait for the
  // user.
  auto started = portal.start(std::nullopt, options_.grantLimit);
  if (!started) {
    if (portal.failure() == PortalFailure::Cancelled) {
      needsGrant("Screenshots were not allowed. Vorn asks again when you press the button.");
    }
    return fail(started.error());
  }
  // The session exists only to get a restore token, so it is closed before that token is checked.
  portal.close(started->session);
  if (started->restoreToken.empty()) {
    return fail(AppError::other("the desktop cannot remember the screen capture permission"));
  }
  if (started->streams.size() != layout.size()) {
    needsGrant("Allow every monitor: Vorn takes screenshots of all of them.");
    return fail(AppError::other("not every monitor was allowed"));
  }
  RETURN_IF_ERROR(saveRestoreGrant(options_.grantFile, RestoreGrant{started->restoreToken, layout}));
  std::lock_guard lock(stateMutex_);
  known_ = Capability{kMechanism, CapabilityState::Ok, ""};
  return ok();
}

}  // namespace vorn::gnome
