/*
 * Reads the release manifest and downloads, verifies and installs a signed package for this build.
 * Updater::create validates the manifest address, trusted key and running version once; check()
 * fetches the manifest and hands the parsed JSON to readManifest, which yields an UpdateInfo only
 * for a newer release that has an entry for this platform. downloadAndInstall takes that
 * UpdateInfo and checks the signature's trusted comment before any request. It then streams the
 * package beside the executable while hashing it, and verifies the digest and the package format
 * before replacing the file. The InstalledUpdate it returns carries the paths and digest that
 * verifyInstalled and restorePrevious work from.
 */
#include "core/update/updater.h"

#include <fmt/format.h>

#include <fstream>

#include "core/base/json.h"
#include "core/update/http.h"
#include "core/update/package_file.h"
#include "core/update/package_format.h"
#include "core/update/semver.h"

#ifndef VORN_SELF_UPDATE
#error "VORN_SELF_UPDATE is set by core/update/CMakeLists.txt"
#endif
#ifndef VORN_UPDATE_MANIFEST_URL
#error "VORN_UPDATE_MANIFEST_URL is set by core/update/CMakeLists.txt"
#endif
#ifndef VORN_UPDATE_PUBKEY
#error "VORN_UPDATE_PUBKEY is set by core/update/CMakeLists.txt"
#endif

namespace vorn {

namespace {

// Every manifest shape error gets the same prefix, so the caller sees one kind of message
// whichever member was wrong.
AppError manifestError(const AppError& cause) {
  return AppError::other(fmt::format("Invalid update manifest: {}", cause.message()));
}

// Parsing and the https rule are reported apart: an address that does not parse reads "Bad update
// URL", while a parsed address that breaks the rule names `what` and the address.
Status checkAddress(const std::string& url, std::string_view what) {
  auto parts = update::parseUrl(url);
  if (!parts) return fail(AppError::other(fmt::format("Bad update URL: {}", parts.error().message())));
  if (!update::isAllowedUpdateAddress(*parts)) {
    return fail(AppError::other(fmt::format("The {} address must use https: {}", what, url)));
  }
  return ok();
}

}  // namespace

nlohmann::ordered_json UpdateInfo::toJson(bool managed) const {
  nlohmann::ordered_json j;
  j["version"] = version;
  // Absent notes become an explicit null rather than a missing key, so the answer always has all
  // three keys in the same order.
  j["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
  j["managed"] = managed;
  return j;
}

UpdaterConfig builtInUpdaterConfig() {
  UpdaterConfig config;
  // Any non-zero build value turns self-update on.
  config.selfUpdate = VORN_SELF_UPDATE != 0;
  config.manifestUrl = VORN_UPDATE_MANIFEST_URL;
  config.trustedKey = VORN_UPDATE_PUBKEY;
  config.currentVersion = VORN_VERSION;
#if defined(_WIN32)
  // This string is both the key looked up under "platforms" in the manifest and the last word of
  // the trusted comment the signature must carry.
  config.platform = "windows-x86_64";
#else
  config.platform = "linux-x86_64";
#endif
  return config;
}

std::string signedReleaseComment(std::string_view version, std::string_view platform) {
  return fmt::format("vorn {} {}", version, platform);
}

// Only an exact match passes; every other path returns a failure and only chooses its reason.
// Example with offered 0.6.0, platform linux-x86_64 and running 0.5.0: "vorn 0.4.0 linux-x86_64"
// fails as not newer, and "vorn 0.7.0 linux-x86_64" fails as another version.
Status checkSignedRelease(std::string_view trustedComment, const UpdateInfo& update, const UpdaterConfig& config) {
  const std::string expected = signedReleaseComment(update.version, config.platform);
  if (trustedComment == expected) return ok();
  auto refuse = [&](std::string_view why) {
    return fail(
        AppError::other(fmt::format("The signature is for \"{}\", not \"{}\": {}", trustedComment, expected, why)));
  };
  // "vorn {version} {platform}": say which part differs.
  if (trustedComment.substr(0, 5) != "vorn ") return refuse("it does not name a release");
  // The version runs up to the first space and the platform is everything after it, so a platform
  // part holding spaces is compared whole and fails the platform test.
  std::string_view rest = trustedComment.substr(5);
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) return refuse("it does not name a platform");
  const std::string_view version = rest.substr(0, space), platform = rest.substr(space + 1);
  if (platform != config.platform) return refuse("it is another platform's package");
  auto signedVersion = update::parseSemVer(version);
  auto running = update::parseSemVer(config.currentVersion);
  if (!signedVersion || !running) return refuse("it names no valid version");
  // An equal version counts as not newer too, so re-signing the running release under its own
  // number is refused.
  if (update::compareSemVer(*signedVersion, *running) <= 0) return refuse("it is not newer than the running version");
  return refuse("it is another version than the one offered");
}

bool isManagedBySystem(const std::filesystem::path& executable) {
  std::error_code ec;
  // Resolving links makes a link in a user folder that points into /usr/bin count as managed; when
  // resolution fails the given path is judged as it is.
  const std::filesystem::path target = std::filesystem::weakly_canonical(executable, ec);
  const std::filesystem::path dir = (ec ? executable : target).parent_path();
  // The trailing slash lets a file directly in "/usr" match "/usr/" and keeps "/usrx" from
  // matching. Example: "/usr/bin/vorn" gives "/usr/bin/", which is managed; "/usr/local/bin/vorn"
  // passes the prefix test and is then judged by whether its folder is writable.
  const std::string text = dir.string() + "/";
  if (text.rfind("/usr/", 0) == 0 && text.rfind("/usr/local/", 0) != 0) return true;
  return !update::folderWritable(dir);
}

std::filesystem::path previousExecutablePath(const std::filesystem::path& executable) {
  // Example: "/opt/vorn/vorn" keeps its previous program at "/opt/vorn/vorn.previous".
  return executable.parent_path() / fmt::format("{}.previous", executable.filename().string());
}

Status restorePrevious(const InstalledUpdate& installed) {
  return update::putBack(installed.previous, installed.executable);
}

Status verifyInstalled(const InstalledUpdate& installed) {
  std::ifstream in(installed.executable, std::ios::binary);
  if (!in) return fail(AppError::other(fmt::format("Cannot read {}", installed.executable.string())));
  update::PackageHash hash;
  // The file is hashed in 64 KiB pieces; the last read is short and sets eof, but its gcount bytes
  // are still hashed before the loop ends.
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // eof alone ends the loop normally; bad() separates a read error from reaching the end.
  if (in.bad()) return fail(AppError::other(fmt::format("Cannot read {}", installed.executable.string())));
  if (hash.finish() != installed.digest) {
    return fail(
        AppError::other(fmt::format("{} is no longer the update that was verified", installed.executable.string())));
  }
  return ok();
}

Result<std::optional<UpdateInfo>> readManifest(const nlohmann::json& manifest, std::string_view currentVersion,
                                               std::string_view platform) {
  // The order of checks decides what a partial manifest means: its shape, version and optional
  // strings are checked first, and "pub_date" is only checked to be a string when present, its
  // value is not used.
  if (auto s = member::expectObject(manifest, "update manifest"); !s) return fail(manifestError(s.error()));
  auto version = member::reqString(manifest, "version");
  if (!version) return fail(manifestError(version.error()));
  auto notes = member::optString(manifest, "notes");
  if (!notes) return fail(manifestError(notes.error()));
  if (auto pubDate = member::optString(manifest, "pub_date"); !pubDate) return fail(manifestError(pubDate.error()));

  auto offered = update::parseSemVer(*version);
  if (!offered) return fail(AppError::other(fmt::format("Invalid update manifest: bad version \"{}\"", *version)));
  auto running = update::parseSemVer(currentVersion);
  if (!running) return fail(AppError::other(fmt::format("Bad running version \"{}\"", currentVersion)));
  // The version comparison comes before "platforms" is read, so a manifest that is not newer
  // counts as no update even when it lacks a platform entry.
  if (update::compareSemVer(*offered, *running) <= 0) return std::optional<UpdateInfo>{};

  auto platforms = member::reqObject(manifest, "platforms");
  if (!platforms) return fail(manifestError(platforms.error()));
  // The platform key must match exactly, with no fallback to another entry.
  auto entry = (*platforms)->find(platform);
  if (entry == (*platforms)->end()) {
    return fail(AppError::other(fmt::format("The update manifest has no package for {}", platform)));
  }
  if (auto s = member::expectObject(*entry, "platform entry"); !s) return fail(manifestError(s.error()));
  auto url = member::reqString(*entry, "url");
  if (!url) return fail(manifestError(url.error()));
  auto signature = member::reqString(*entry, "signature");
  if (!signature) return fail(manifestError(signature.error()));

  return std::optional<UpdateInfo>(UpdateInfo{*version, *notes, *url, *signature});
}

// Each check runs once here, so check() and downloadAndInstall() can rely on a usable address, key
// and running version.
Result<std::unique_ptr<Updater>> Updater::create(UpdaterConfig config) {
  RETURN_IF_ERROR(checkAddress(config.manifestUrl, "update manifest"));
  ASSIGN_OR_RETURN(auto key, update::parsePublicKey(config.trustedKey));
  if (!update::parseSemVer(config.currentVersion)) {
    return fail(AppError::other(fmt::format("Bad running version \"{}\"", config.currentVersion)));
  }
  return std::unique_ptr<Updater>(new Updater(std::move(config), key));
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  ASSIGN_OR_RETURN(auto response, update::httpGet(config_.manifestUrl, "application/json", config_.http.checkTimeout,
                                                  config_.http.maxManifestBytes));
  // Any status outside 2xx is a failure; the body size is capped by maxManifestBytes in the
  // request itself.
  if (response.status < 200 || response.status > 299) {
    return fail(AppError::other(fmt::format("Manifest request failed with status: {}", response.status)));
  }
  auto manifest = parseJson(response.body);
  if (!manifest) return fail(manifestError(manifest.error()));
  return readManifest(*manifest, config_.currentVersion, config_.platform);
}

Result<InstalledUpdate> Updater::downloadAndInstall(const UpdateInfo& update,
                                                    const std::filesystem::path& executable) const {
  // The package address must follow the same https rule as the manifest address, since it comes
  // from the manifest.
  RETURN_IF_ERROR(checkAddress(update.url, "update package"));
  // Everything the signature file alone can tell is settled before a byte is fetched.
  ASSIGN_OR_RETURN(auto signature, update::readSignatureFile(key_, update.signatureB64));
  RETURN_IF_ERROR(checkSignedRelease(signature.trustedComment, update, config_));

  std::error_code ec;
  // Replace the file itself, not a symbolic link that leads to it.
  const std::filesystem::path target = std::filesystem::canonical(executable, ec);
  if (ec)
    return fail(AppError::other(fmt::format("Cannot find the executable {}: {}", executable.string(), ec.message())));
  const std::filesystem::path dir = target.parent_path();

  // The new file is created in the target's own folder, which lets the install rename it over the
  // target in one step.
  ASSIGN_OR_RETURN(auto file, update::PackageFile::create(dir, target.filename().string()));

  update::PackageHash hash;
  std::string head;
  ASSIGN_OR_RETURN(long status,
                   update::httpStream(update.url, "application/octet-stream", config_.http.downloadTimeout,
                                      config_.http.maxPackageBytes, [&](std::string_view piece) -> Status {
                                        // The first kPackageHeadBytes are collected across pieces
                                        // for the format check. Example: with 10 bytes still
                                        // missing and a 4096-byte piece, only 10 are appended,
                                        // while the whole piece is still hashed and written.
                                        if (head.size() < update::kPackageHeadBytes) {
                                          head.append(piece.substr(0, update::kPackageHeadBytes - head.size()));
                                        }
                                        hash.update(piece);
                                        return file->write(piece);
                                      }));
  // The status is only known once the stream ends; a failure here returns before finish() and
  // install(), so the target is untouched.
  if (status < 200 || status > 299) {
    return fail(AppError::other(fmt::format("Download request failed with status: {}", status)));
  }
  // The digest is verified against the signature before the format is checked, and both run before
  // finish() and install().
  const update::Digest digest = hash.finish();
  RETURN_IF_ERROR(update::verifyDigest(key_, signature, digest));
  RETURN_IF_ERROR(update::checkPackageFormat(config_.platform, head));

  RETURN_IF_ERROR(file->finish());
  // The record holds the resolved target, not the path the caller passed, so later checks and
  // restores act on the real file.
  InstalledUpdate installed{target, previousExecutablePath(target), digest};
  RETURN_IF_ERROR(file->install(target, installed.previous));
  return installed;
}

}  // namespace vorn
