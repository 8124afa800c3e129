#include "core/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/base/json.h"
#include "core/update/http.h"
#include "core/update/semver.h"

#ifndef VORN_UPDATE_MANIFEST_URL
#error "VORN_UPDATE_MANIFEST_URL is set by core/update/CMakeLists.txt"
#endif
#ifndef VORN_UPDATE_PUBKEY
#error "VORN_UPDATE_PUBKEY is set by core/update/CMakeLists.txt"
#endif

namespace vorn {

namespace {

AppError manifestError(const AppError& cause) {
  return AppError::other(fmt::format("Invalid update manifest: {}", cause.message()));
}

AppError systemError(std::string_view what, const std::filesystem::path& path, int error) {
  return AppError::other(fmt::format("{} {}: {}", what, path.string(), std::strerror(error)));
}

Status checkAddress(const std::string& url, std::string_view what) {
  auto parts = update::parseUrl(url);
  if (!parts) return fail(AppError::other(fmt::format("Bad update URL: {}", parts.error().message())));
  if (!update::isAllowedUpdateAddress(*parts)) {
    return fail(AppError::other(fmt::format("The {} address must use https: {}", what, url)));
  }
  return ok();
}

// Removes the new file unless it was renamed into place.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("Cannot write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Puts `bytes` in place of `executable` so that the path always names either the old file or
// the complete new one, even across a crash or power loss.
Status replaceExecutable(std::string_view bytes, const std::filesystem::path& executable) {
  const std::filesystem::path dir = executable.parent_path();
  // Built with fmt: GCC 12 at -O3 warns falsely (-Wrestrict) on `"." + std::string`.
  std::string tmpl = (dir / fmt::format(".{}.update-XXXXXX", executable.filename().string())).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(systemError("Cannot create a file in", dir, errno));
  const std::filesystem::path tmp = tmpl;
  TempFileGuard guard(tmp);

  RETURN_IF_ERROR(writeAll(fd.get(), bytes, tmp));
  if (::fchmod(fd.get(), 0755) != 0) return fail(systemError("Cannot make executable", tmp, errno));
  if (::fsync(fd.get()) != 0) return fail(systemError("Cannot flush", tmp, errno));
  if (fd.close() != 0) return fail(systemError("Cannot close", tmp, errno));
  if (::rename(tmp.c_str(), executable.c_str()) != 0) return fail(systemError("Cannot replace", executable, errno));
  guard.commit();

  // The rename is durable only once the folder itself is flushed; the new file is already in
  // place, so a failure here is not worth failing the update for.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return ok();
}

}  // namespace

nlohmann::ordered_json UpdateInfo::toJson() const {
  nlohmann::ordered_json j;
  j["version"] = version;
  j["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
  return j;
}

UpdaterConfig builtInUpdaterConfig() {
  UpdaterConfig config;
  config.manifestUrl = VORN_UPDATE_MANIFEST_URL;
  config.trustedKey = VORN_UPDATE_PUBKEY;
  config.currentVersion = "0.5.0";
  config.platform = "linux-x86_64";
  return config;
}

Result<std::optional<UpdateInfo>> readManifest(const nlohmann::json& manifest, std::string_view currentVersion,
                                               std::string_view platform) {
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
  if (update::compareSemVer(*offered, *running) <= 0) return std::optional<UpdateInfo>{};

  auto platforms = member::reqObject(manifest, "platforms");
  if (!platforms) return fail(manifestError(platforms.error()));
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

Result<std::unique_ptr<Updater>> Updater::create(UpdaterConfig config) {
  RETURN_IF_ERROR(checkAddress(config.manifestUrl, "update manifest"));
  ASSIGN_OR_RETURN(auto key, update::parsePublicKey(config.trustedKey));
  if (!update::parseSemVer(config.currentVersion)) {
    return fail(AppError::other(fmt::format("Bad running version \"{}\"", config.currentVersion)));
  }
  return std::unique_ptr<Updater>(new Updater(std::move(config), key));
}

Result<std::optional<UpdateInfo>> Updater::check() const {
  ASSIGN_OR_RETURN(auto response, update::httpGet(config_.manifestUrl, "application/json", config_.http.checkTimeout));
  if (response.status < 200 || response.status > 299) {
    return fail(AppError::other(fmt::format("Manifest request failed with status: {}", response.status)));
  }
  auto manifest = parseJson(response.body);
  if (!manifest) return fail(manifestError(manifest.error()));
  return readManifest(*manifest, config_.currentVersion, config_.platform);
}

Status Updater::downloadAndInstall(const UpdateInfo& update, const std::filesystem::path& executable) const {
  RETURN_IF_ERROR(checkAddress(update.url, "update package"));
  std::error_code ec;
  // Replace the file itself, not a symbolic link that leads to it.
  const std::filesystem::path target = std::filesystem::canonical(executable, ec);
  if (ec)
    return fail(AppError::other(fmt::format("Cannot find the executable {}: {}", executable.string(), ec.message())));

  ASSIGN_OR_RETURN(auto response,
                   update::httpGet(update.url, "application/octet-stream", config_.http.downloadTimeout));
  if (response.status < 200 || response.status > 299) {
    return fail(AppError::other(fmt::format("Download request failed with status: {}", response.status)));
  }
  RETURN_IF_ERROR(update::verifySignature(key_, update.signatureB64, response.body));
  return replaceExecutable(response.body, target);
}

}  // namespace vorn
