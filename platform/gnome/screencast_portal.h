#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/mutter_display_config.h"

namespace vorn::gnome {

// One stream of a started ScreenCast session: its PipeWire node and the monitor it shows, in
// layout coordinates.
struct PortalStream {
  std::uint32_t node = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// How a portal request ended when it brought no results.
enum class PortalFailure { None, Cancelled, Failed, TimedOut, Unreachable };

// Start's "streams" member, a(ua{sv}); streams without a position keep 0, 0.
std::vector<PortalStream> parseStreams(GVariant* results);

// The object path on which the portal answers a request made with `handleToken` by the
// connection with the unique name `sender` (":1.42" -> "1_42").
std::string requestPath(const std::string& sender, const std::string& handleToken);

// What a Response code (0 done, 1 cancelled by the user, anything else failed) means.
PortalFailure responseFailure(std::uint32_t code);

// The stored permission to capture: the portal's restore token and the monitor layout it was
// given for, in one 0600 JSON file in the data folder, replaced whole on each save.
struct RestoreGrant {
  std::string token;
  std::vector<LogicalMonitor> layout;

  friend bool operator==(const RestoreGrant&, const RestoreGrant&) = default;
};
std::optional<RestoreGrant> loadRestoreGrant(const std::filesystem::path& file);
Status saveRestoreGrant(const std::filesystem::path& file, const RestoreGrant& grant);
void forgetRestoreGrant(const std::filesystem::path& file);

// Whether two layouts show the same monitors at the same places and sizes (the primary flag
// and scale do not change what a restore token selects).
bool sameMonitors(const std::vector<LogicalMonitor>& a, const std::vector<LogicalMonitor>& b);

// org.freedesktop.portal.ScreenCast, monitors only, one call at a time per object. Every
// request waits for its Response at most `limit`; a request left unanswered is closed, which
// also takes down any dialog it showed.
class ScreenCastPortal {
 public:
  explicit ScreenCastPortal(GDBusConnection* bus) : bus_(bus) {}

  // The interface version (persisting grants needs 4), or an error when no portal answers.
  Result<std::uint32_t> version();

  struct Started {
    std::string session;
    std::vector<PortalStream> streams;
    // Empty when the portal gave none.
    std::string restoreToken;
  };
  // CreateSession, SelectSources (monitors, several, persist until revoked, the token when
  // given), Start. On failure `failure()` says how it ended; the session is closed.
  Result<Started> start(const std::optional<std::string>& restoreToken, std::chrono::milliseconds limit);
  // The PipeWire remote of a started session; the caller owns the descriptor.
  Result<int> openPipeWireRemote(const std::string& session);
  void close(const std::string& session);

  PortalFailure failure() const { return failure_; }

 private:
  Result<Variant> request(const char* method, const std::string& handleToken, GVariant* args,
                          std::chrono::milliseconds limit);

  GDBusConnection* bus_;
  PortalFailure failure_ = PortalFailure::None;
};

}  // namespace vorn::gnome
