#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/tracker/tracker_api.h"
#include "core/update/update_commands.h"
#include "platform/platform.h"

namespace vorn {

class Tracker;
class ScreenshotService;

inline constexpr std::string_view kToastLabel = "screenshot-toast";
inline constexpr std::string_view kViewerLabel = "screenshot-viewer";

// The registration of this computer as a device: apiUrl, accessToken, companyId, displayName.
using RegisterDeviceFn =
    std::function<Status(const std::string&, const std::string&, const std::string&, const std::string&)>;

// The registration with this program's own credential store and tracker, waking the sync loop
// once the device is registered.
RegisterDeviceFn deviceRegistration(CredentialStore& credentials, SyncTarget& tracker, std::function<void()> wake);

// Runs a delivery pass and waits for it at most the given time; false when none ended in time.
using DeliverFn = std::function<bool(std::chrono::milliseconds)>;

// How long sign-out waits for the undelivered records to go out.
inline constexpr std::chrono::seconds kSignOutDeliveryLimit{10};

// The "Start Vorn when I log in" preference of this computer.
class StartAtLoginSetting {
 public:
  virtual ~StartAtLoginSetting() = default;
  virtual Result<bool> enabled() = 0;
  // Makes the login entry match `enabled` and keeps the choice.
  virtual Status set(bool enabled) = 0;
};

// Everything the handlers reach. All of it is owned elsewhere and outlives the dispatcher;
// `wake` is the sync loop's wake signal (callable from any thread, no lock held).
struct CommandContext {
  WindowHost& windows;
  LinkOpener& opener;
  Tracker& tracker;
  ScreenshotService& screenshots;
  std::function<void()> wake;
  RegisterDeviceFn registerDevice;
  // Removes the device key from the credential store; a missing key is success.
  std::function<Status()> deleteDeviceKey;
  UpdaterConfig updater;
  std::filesystem::path executable;
  RestartFn restart;
  // Runs one delivery pass of the sync loop now and waits for it, at most the given time.
  DeliverFn deliver;
  StartAtLoginSetting& startAtLogin;
};

// "open_external": only links whose raw text begins with "https://" or "http://" are opened.
Result<ordered_json> openExternal(LinkOpener& opener, const std::string& url);

// "sign_out": first a delivery pass, so that the wipe below throws nothing away unasked.
// Unless `discardUndelivered`, events or screenshots still queued after it answer Undelivered
// with their number and change nothing else; a running timer keeps running when its backlog
// did not go. Passes repeat while they make headway. Then: stop the timer (a failed stop is
// answered and wipes nothing) and deliver its stop, wipe the account's
// data, delete the device key, forget the registration in memory, push and answer the
// snapshot. All delivery together waits at most kSignOutDeliveryLimit.
// Screenshots still in their review window are not queued yet, but are undelivered all the
// same: `inReview` counts them.
Result<ordered_json> signOut(Tracker& tracker, const DeliverFn& deliver, const std::function<Status()>& deleteDeviceKey,
                             bool discardUndelivered, const std::function<std::int64_t()>& inReview = {});

// Registers the commands with their argument specs, where they run and their handlers.
void registerCommands(Dispatcher& dispatcher, const CommandContext& context);

}  // namespace vorn
