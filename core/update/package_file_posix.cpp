/*
 * Installs an update package on POSIX systems. create makes a uniquely named hidden file with
 * mkostemp, and the caller streams the package into it through write. finish sets mode 0755,
 * flushes the file and closes it. install keeps the running program as previous, then renames the
 * package over the executable in one step. Until install succeeds, the destructor unlinks the
 * package, so an abandoned update leaves no file behind. putBack renames previous back over the
 * executable.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/fd.h"
#include "core/update/package_file.h"

namespace vorn::update {
namespace {

AppError systemError(std::string_view what, const std::filesystem::path& path, int error) {
  return AppError::other(fmt::format("{} {}: {}", what, path.string(), std::strerror(error)));
}

// Failures to open or flush the folder are ignored: both callers use this only after their rename
// has already taken effect.
void syncFolder(const std::filesystem::path& dir) {
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

// Keeps the program being replaced: a second name for the same file when the file system
// allows it, else a copy.
Status keepPrevious(const std::filesystem::path& executable, const std::filesystem::path& previous) {
  std::error_code ec;
  // remove with an error_code does not count a missing file as an error, so only a real failure to
  // remove stops the install.
  std::filesystem::remove(previous, ec);
  if (ec) return fail(AppError::other(fmt::format("Cannot remove {}: {}", previous.string(), ec.message())));
  // link needs previous to be absent, which is why it is removed above. When link fails for any
  // reason, the copy below is tried instead.
  if (::link(executable.c_str(), previous.c_str()) == 0) return ok();
  std::filesystem::copy_file(executable, previous, ec);
  if (ec) return fail(AppError::other(fmt::format("Cannot keep {}: {}", executable.string(), ec.message())));
  return ok();
}

class PosixPackageFile final : public PackageFile {
 public:
  PosixPackageFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixPackageFile() override {
    if (!installed_) ::unlink(path_.c_str());
  }

  Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // write may accept fewer bytes than asked for, so the loop moves past the n bytes written
      // and tries again; a call interrupted by a signal is simply repeated.
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(systemError("Cannot write", path_, errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok();
  }

  Status finish() override {
    // The mode is changed before the fsync, so the flush covers the new permission bits as well as
    // the data.
    if (::fchmod(fd_.get(), 0755) != 0) return fail(systemError("Cannot make executable", path_, errno));
    if (::fsync(fd_.get()) != 0) return fail(systemError("Cannot flush", path_, errno));
    if (fd_.close() != 0) return fail(systemError("Cannot close", path_, errno));
    return ok();
  }

  Status install(const std::filesystem::path& executable, const std::filesystem::path& previous) override {
    RETURN_IF_ERROR(keepPrevious(executable, previous));
    // rename either replaces the executable whole or leaves it untouched, so on failure only the
    // kept copy has to be removed.
    if (::rename(path_.c_str(), executable.c_str()) != 0) {
      const int error = errno;
      std::error_code ec;
      std::filesystem::remove(previous, ec);
      return fail(systemError("Cannot replace", executable, error));
    }
    // From here the destructor no longer unlinks path_, which now names nothing.
    installed_ = true;
    // The rename is durable only once the folder itself is flushed; the new file is already in
    // place, so a failure here is not worth failing the update for.
    syncFolder(executable.parent_path());
    return ok();
  }

 private:
  Fd fd_;
  std::filesystem::path path_;
  bool installed_ = false;
};

}  // namespace

Result<std::unique_ptr<PackageFile>> PackageFile::create(const std::filesystem::path& dir, std::string_view stem) {
  // Built with fmt: GCC 12 at -O3 warns falsely (-Wrestrict) on `"." + std::string`.
  std::string tmpl = (dir / fmt::format(".{}.update-XXXXXX", stem)).string();
  // mkostemp replaces the six X's in tmpl in place and creates the file only if that name is new.
  // For example, stem "vorn" in /opt/app gives something like /opt/app/.vorn.update-a1B2c3, and
  // that final name is what the object keeps.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("Cannot create a file in", dir, errno));
  return std::unique_ptr<PackageFile>(new PosixPackageFile(fd, tmpl));
}

Status putBack(const std::filesystem::path& previous, const std::filesystem::path& executable) {
  if (::rename(previous.c_str(), executable.c_str()) != 0) return fail(systemError("Cannot put back", previous, errno));
  syncFolder(executable.parent_path());
  return ok();
}

bool folderWritable(const std::filesystem::path& dir) { return ::access(dir.c_str(), W_OK) == 0; }

}  // namespace vorn::update
