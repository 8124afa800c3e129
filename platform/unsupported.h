#pragma once

// Back-ends for a service the desktop session does not offer. Start-up uses one of these when
// every real back-end's probe failed, so the program still runs and says, through the
// service's capability, why the thing is not recorded.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace vorn {

// A capability that this session cannot provide, with the sentence shown to the user.
inline Capability unsupportedCapability(std::string mechanism, std::string detail) {
  return Capability{std::move(mechanism), CapabilityState::Unsupported, std::move(detail)};
}

// Idle time cannot be measured: every answer is "unknown", never "active".
class UnsupportedInputProbe final : public InputProbe {
 public:
  explicit UnsupportedInputProbe(Capability why) : why_(std::move(why)) {}
  std::optional<std::uint32_t> idleMilliseconds() override { return std::nullopt; }
  std::optional<std::pair<std::int32_t, std::int32_t>> cursorPosition() override { return std::nullopt; }
  Capability capability() override { return why_; }

 private:
  const Capability why_;
};

class UnsupportedForegroundApp final : public ForegroundApp {
 public:
  explicit UnsupportedForegroundApp(Capability why) : why_(std::move(why)) {}
  std::optional<ForegroundOwner> foregroundOwner() override { return std::nullopt; }
  Capability capability() override { return why_; }

 private:
  const Capability why_;
};

// Every capture fails with the capability's sentence, so a scheduled screenshot ends as a
// failed capture with a reason instead of an empty picture.
class UnsupportedDisplays final : public Displays {
 public:
  explicit UnsupportedDisplays(Capability why) : why_(std::move(why)) {}
  Result<std::vector<MonitorRect>> monitors() override { return fail(error()); }
  Result<PixelBuffer> grab(const MonitorRect&) override { return fail(error()); }
  Capability capability() override { return why_; }
  Status requestGrant() override { return fail(error()); }

 private:
  AppError error() const {
    return AppError::other(why_.detail.empty() ? "the screen cannot be captured here" : why_.detail);
  }
  const Capability why_;
};

class UnsupportedNotifier final : public Notifier {
 public:
  explicit UnsupportedNotifier(Capability why) : why_(std::move(why)) {}
  Status notify(const Notification&) override { return fail(AppError::other("notifications are not available")); }
  Capability capability() override { return why_; }

 private:
  const Capability why_;
};

// No credential store in this session. Reading finds no key, so a registered device starts
// without one and keeps its events queued (nothing is sent, nothing is lost); storing a key
// fails with a Keychain error the user sees at registration.
class UnsupportedCredentialStore final : public CredentialStore {
 public:
  explicit UnsupportedCredentialStore(std::string why) : why_(std::move(why)) {}
  Result<std::optional<std::string>> get(std::string_view, std::string_view) override { return std::nullopt; }
  Status set(std::string_view, std::string_view, std::string_view) override { return fail(AppError::keychain(why_)); }
  Result<bool> remove(std::string_view, std::string_view) override { return false; }

 private:
  const std::string why_;
};

}  // namespace vorn
