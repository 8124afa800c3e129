#pragma once

#include <chrono>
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

  // The answer the UI gets: {"version", "notes"} in that order, notes null when absent.
  nlohmann::ordered_json toJson() const;
};

struct UpdateHttpOptions {
  std::chrono::milliseconds checkTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds downloadTimeout{std::chrono::minutes(10)};
};

struct UpdaterConfig {
  std::string manifestUrl;
  std::string trustedKey;  // Base64 text of the minisign public-key file
  std::string currentVersion;
  std::string platform;
  UpdateHttpOptions http;
};

// The configuration fixed at build time: the manifest address and trusted key of the build,
// the running version "0.5.0" and this platform's manifest key "linux-x86_64".
UpdaterConfig builtInUpdaterConfig();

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

  // Downloads the package, verifies its signature with the trusted key and only then replaces
  // `executable`: the bytes go to a new file in the same folder, are flushed to disk, made
  // executable and renamed over it in one step. On any failure the executable is untouched.
  Status downloadAndInstall(const UpdateInfo& update, const std::filesystem::path& executable) const;

 private:
  Updater(UpdaterConfig config, update::PublicKey key) : config_(std::move(config)), key_(key) {}

  UpdaterConfig config_;
  update::PublicKey key_;
};

}  // namespace vorn
