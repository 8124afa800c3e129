#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/update/minisign.h"

namespace vorn {

// A newer release offered by the manifest, with what is needed to fetch and check it.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signatureB64;  // Base64 of the whole minisign signature file

  // The answer the UI gets: {"version", "notes", "managed"} in that order, notes null when
  // absent; `managed` says that this copy is updated by the system's package manager, so the
  // UI offers no download.
  nlohmann::ordered_json toJson(bool managed) const;
};

struct UpdateHttpOptions {
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(10)};
  std::uint64_t maxManifestBytes = std::uint64_t{1} << 20;
  // The most a package may be, whatever it announces; it streams to disk, never to memory.
  std::uint64_t maxPackageBytes = std::uint64_t{512} << 20;
};

struct UpdaterConfig {
  // False in builds made without self-update: both commands then answer null and fetch nothing.
  bool selfUpdate = true;
  std::string manifestUrl;
  std::string trustedKey;  // Base64 text of the minisign public-key file
  std::string currentVersion;
  std::string platform;
  UpdateHttpOptions http;
};

// The configuration fixed at build time: whether the build updates itself, the manifest address
// and trusted key of the build, the running version "0.5.0" and this platform's manifest key
// "linux-x86_64".
UpdaterConfig builtInUpdaterConfig();

// The trusted comment a release's signature must carry: "vorn {version} {platform}". It binds
// the signed bytes to one version and platform, so a manifest cannot offer an old signed build
// under a newer number or another platform's package.
std::string signedReleaseComment(std::string_view version, std::string_view platform);

// Whether the trusted comment of the offered package's signature names exactly the offered
// version, for this platform, and a version newer than the running one.
Status checkSignedRelease(std::string_view trustedComment, const UpdateInfo& update, const UpdaterConfig& config);

// A copy that the user cannot replace (its folder is not writable), or that lives in the
// system's own program folders (/usr, not /usr/local), belongs to the system's package manager.
bool isManagedBySystem(const std::filesystem::path& executable);

inline constexpr std::string_view kManagedBySystem = "This copy of Vorn is updated by your system's package manager";

// An installed update: the new program at `executable`, the one it replaced kept at `previous`
// until the new one has started well.
struct InstalledUpdate {
  std::filesystem::path executable;
  std::filesystem::path previous;
  // The digest of the package as its signature was verified.
  update::Digest digest{};
};

// Whether the file at `installed.executable` still holds, byte for byte, the package whose
// signature was verified. Its folder is the user's to write, so the file may have been
// replaced since the install; checked again right before the restart runs it.
Status verifyInstalled(const InstalledUpdate& installed);

// Where the program being replaced is kept: "<name>.previous" beside it.
std::filesystem::path previousExecutablePath(const std::filesystem::path& executable);

// Puts the kept program back in place of the new one.
Status restorePrevious(const InstalledUpdate& installed);

// Reads a release manifest ({"version", "notes", "pub_date", "platforms": {key: {"url",
// "signature"}}}). No update when its version is not newer than `currentVersion`; an
// unreadable manifest, an invalid version or a newer release without an entry for `platform`
// is an error.
Result<std::optional<UpdateInfo>> readManifest(const nlohmann::json& manifest, std::string_view currentVersion,
                                               std::string_view platform);

// Checks one manifest address and installs signed packages. Immutable once built, so one
// instance may serve several threads at once.
class Updater {
 public:
  // Fails as Other with "Bad update URL: {}" when the address does not parse, and as Other
  // when the address is not https (plain http only to a loopback host) or the key is unusable.
  static Result<std::unique_ptr<Updater>> create(UpdaterConfig config);

  // Fetches the manifest: a newer release, none, or an Other error with the reason.
  Result<std::optional<UpdateInfo>> check() const;

  // Checks the signature's trusted comment against the offer (before any request), streams the
  // package to a new file in the executable's folder (never more than the cap), verifies its
  // signature with the trusted key and that it is a program for this platform, and only then
  // replaces `executable`: the file is flushed, made executable, the old program is kept as
  // previousExecutablePath() and the new file is renamed over the executable in one step. On
  // any failure the executable and its folder are as they were.
  Result<InstalledUpdate> downloadAndInstall(const UpdateInfo& update, const std::filesystem::path& executable) const;

 private:
  Updater(UpdaterConfig config, update::PublicKey key) : config_(std::move(config)), key_(key) {}

  UpdaterConfig config_;
  update::PublicKey key_;
};

}  // namespace vorn
