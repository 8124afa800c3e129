// check_update / install_update against a real HTTP server on loopback, with packages signed
// by the real minisign tool.
#include <fcntl.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/restart.h"
#include "core/update/update_commands.h"
#include "core/update/watchdog.h"
#include "tests/integration/update/minisign_tool.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using testing::MinisignKey;
using testing::readFile;
using testing::toBase64;
using testing::writeFile;

constexpr const char* kManifestPath = "/storage/v1/object/public/downloads/latest/latest.json";

// How the package is served: whole, cut short of its announced length, or without end.
enum class Serve { Whole, Truncated, Endless };

// An ELF x86-64 program that can stand in for the app (update_test_program), with `marker`
// appended: the loader ignores trailing bytes, so each copy runs and is told apart by content.
std::string programWith(const std::string& marker) {
  static const std::string program = testing::readFile(UPDATE_TEST_PROGRAM);
  return program + '\0' + marker;
}

const std::string kOldProgram = programWith("vorn 0.5.0");
const std::string kNewProgram = programWith("vorn 0.6.0");

// Serves the manifest and the package; counts requests and remembers the package's Accept.
class ReleaseServer {
 public:
  ReleaseServer() {
    server_.Get(kManifestPath, [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++manifestHits_;
      res.status = manifestStatus_;
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg/vorn", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++packageHits_;
      packageAccept_ = req.get_header_value("Accept");
      if (!package_) {
        res.status = 404;
        return;
      }
      const std::string bytes = *package_;
      switch (serve_) {
        case Serve::Whole: res.set_content(bytes, "application/octet-stream"); break;
        case Serve::Truncated:
          // Announces more than it sends, then closes the connection.
          res.set_content_provider(bytes.size() + 4096, "application/octet-stream",
                                   [bytes](size_t, size_t, httplib::DataSink& sink) {
                                     sink.write(bytes.data(), bytes.size());
                                     return false;
                                   });
          break;
        case Serve::Endless:
          res.set_chunked_content_provider("application/octet-stream", [bytes](size_t, httplib::DataSink& sink) {
            return sink.write(bytes.data(), bytes.size());
          });
          break;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseServer() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void setManifest(const std::string& text, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = text;
    manifestStatus_ = status;
  }
  void setPackage(std::optional<std::string> bytes, Serve serve = Serve::Whole) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    serve_ = serve;
  }
  int manifestHits() {
    std::lock_guard lock(mutex_);
    return manifestHits_;
  }
  int packageHits() {
    std::lock_guard lock(mutex_);
    return packageHits_;
  }
  std::string packageAccept() {
    std::lock_guard lock(mutex_);
    return packageAccept_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string manifest_ = "{}";
  int manifestStatus_ = 200;
  std::optional<std::string> package_;
  Serve serve_ = Serve::Whole;
  int manifestHits_ = 0, packageHits_ = 0;
  std::string packageAccept_;
};

std::string manifestJson(const std::string& version, const std::string& url, const std::string& signatureB64,
                         const std::optional<std::string>& notes = "Faster sync") {
  nlohmann::json m;
  m["version"] = version;
  if (notes) m["notes"] = *notes;
  m["pub_date"] = "2024-05-01T10:00:00Z";
  m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signatureB64}};
  m["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/vorn.msi"}, {"signature", "AAAA"}};
  return m.dump();
}

std::uint64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
  }
  return 0;
}

// Waits for `done` to hold, up to a generous limit; the watchdog works in its own process.
template <class Predicate>
bool eventually(Predicate done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t entriesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  UpdateFlowTest() {
    std::filesystem::create_directories(dir_ / "app");
    writeFile(exe_, kOldProgram);
    std::filesystem::permissions(exe_, std::filesystem::perms(0755));
  }

  UpdaterConfig config() const {
    UpdaterConfig c = builtInUpdaterConfig();
    c.manifestUrl = server_.url(kManifestPath);
    c.trustedKey = key_.publicKeyB64();
    return c;
  }

  // Signs `bytes` with `signer` under `comment`, the trusted comment.
  std::string sign(const std::string& bytes, const MinisignKey& signer,
                   const std::string& comment = "vorn 0.6.0 linux-x86_64", bool legacy = false) {
    const auto file = dir_ / "release" / "vorn";
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
    return signer.signatureFile(file, comment, legacy);
  }

  void publish(const std::string& version, const std::string& bytes, const std::string& signatureFile,
               const std::optional<std::string>& notes = "Faster sync", Serve serve = Serve::Whole) {
    server_.setManifest(manifestJson(version, server_.url("/pkg/vorn"), toBase64(signatureFile), notes));
    server_.setPackage(bytes, serve);
  }

  Result<nlohmann::ordered_json> install(std::string_view status = "stopped",
                                         std::optional<UpdaterConfig> with = std::nullopt) {
    return installUpdateCommand(status, with ? *with : config(), exe_, [this](const InstalledUpdate& installed) {
      restartedInto_ = installed.executable;
      runningAtRestart_ = readFile(installed.executable);
      keptAtRestart_ = readFile(installed.previous);
      return AppError::other("test restart");
    });
  }

  // Runs the real install and restart in a child process (the restart replaces it) with
  // $VORN_REPORT set to `report`; answers the child's wait status.
  int installAndRestartInChild(const std::filesystem::path& report) {
    const UpdaterConfig c = config();
    pid_t child = fork();
    if (child == 0) {
      setenv("VORN_REPORT", report.c_str(), 1);
      auto answer = installUpdateCommand("stopped", c, exe_, restartIntoUpdate);
      _exit(answer ? 2 : 3);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child process";
    return status;
  }

  // The watchdog put the old program back and started it: it reported its own bytes.
  void expectThePreviousRunsAgain(const std::filesystem::path& report) {
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
    EXPECT_EQ(readFile(report), kOldProgram);
    EXPECT_EQ(readFile(exe_), kOldProgram);
    EXPECT_EQ(entriesIn(dir_ / "app"), 1u);
  }

  // The executable still holds the old program and nothing else was left in its folder.
  void expectUntouched() {
    EXPECT_EQ(readFile(exe_), kOldProgram);
    EXPECT_EQ(entriesIn(dir_ / "app"), 1u);
    EXPECT_FALSE(restartedInto_);
  }

  vorn::testing::TempDir dir_;
  std::filesystem::path exe_ = dir_ / "app" / "vorn";
  MinisignKey key_ = MinisignKey::generate(dir_ / "keys");
  ReleaseServer server_;
  std::optional<std::filesystem::path> restartedInto_;
  std::string runningAtRestart_, keptAtRestart_;
};

TEST_F(UpdateFlowTest, NewerVersionIsOfferedWithItsNotes) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  auto answer = checkUpdateCommand(config(), exe_);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->dump(), R"({"version":"0.6.0","notes":"Faster sync","managed":false})");
  EXPECT_EQ(server_.packageHits(), 0);
}

TEST_F(UpdateFlowTest, MissingNotesAreNull) {
  publish("0.5.1", kNewProgram, sign(kNewProgram, key_, "vorn 0.5.1 linux-x86_64"), std::nullopt);
  auto answer = checkUpdateCommand(config(), exe_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"version":"0.5.1","notes":null,"managed":false})");
}

TEST_F(UpdateFlowTest, SameOrOlderVersionOffersNothingAndDownloadsNothing) {
  for (const char* version : {"0.5.0", "0.5.0+build.7", "0.4.9", "0.6.0-beta.1" /* newer */}) {
    SCOPED_TRACE(version);
    publish(version, kNewProgram, sign(kNewProgram, key_));
    auto checked = checkUpdateCommand(config(), exe_);
    ASSERT_TRUE(checked);
    if (std::string(version) == "0.6.0-beta.1") {
      EXPECT_EQ((*checked)["version"], "0.6.0-beta.1");
      continue;
    }
    EXPECT_TRUE(checked->is_null());
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_TRUE(installed->is_null());
  }
  EXPECT_EQ(server_.packageHits(), 0);
  expectUntouched();
}

TEST_F(UpdateFlowTest, FailedChecksGiveNullButFailAnInstall) {
  struct Case {
    const char* name;
    std::string manifest;
    int status;
    const char* installMessage;
  };
  const std::string valid = manifestJson("0.6.0", server_.url("/pkg/vorn"), "AAAA");
  const Case cases[] = {
      {"server error", valid, 500, "Manifest request failed with status: 500"},
      {"not json", "<html>", 200, "Invalid update manifest: "},
      {"version not semver", manifestJson("0.6", server_.url("/pkg/vorn"), "AAAA"), 200,
       "Invalid update manifest: bad version \"0.6\""},
      {"no entry for this platform",
       R"({"version":"0.6.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})", 200,
       "The update manifest has no package for linux-x86_64"},
      {"notes of the wrong type", R"({"version":"0.6.0","notes":5,"platforms":{}})", 200, "Invalid update manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setManifest(c.manifest, c.status);
    auto checked = checkUpdateCommand(config(), exe_);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->is_null());
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "INTERNAL_ERROR");
    EXPECT_EQ(installed.error().message().rfind(c.installMessage, 0), 0u) << installed.error().message();
  }
  EXPECT_EQ(server_.packageHits(), 0);
  expectUntouched();
}

TEST_F(UpdateFlowTest, UnreachableManifestGivesNull) {
  UpdaterConfig c = config();
  server_.stop();
  auto checked = checkUpdateCommand(c, exe_);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_TRUE(checked->is_null());
}

TEST_F(UpdateFlowTest, NewProgramIsInPlaceForTheRestartAndThePreviousIsPutBackWhenTheRestartFails) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  auto installed = install();
  ASSERT_FALSE(installed);  // the test's restart returns, as a failed exec would
  EXPECT_EQ(installed.error().message(), "Update failed: test restart");

  ASSERT_TRUE(restartedInto_);
  EXPECT_EQ(*restartedInto_, exe_);
  EXPECT_EQ(runningAtRestart_, kNewProgram);
  EXPECT_EQ(keptAtRestart_, kOldProgram);
  EXPECT_EQ(server_.packageAccept(), "application/octet-stream");
  // This process still runs the previous program, and so will the next launch.
  EXPECT_EQ(readFile(exe_), kOldProgram);
  EXPECT_EQ(std::filesystem::status(exe_).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  EXPECT_EQ(entriesIn(dir_ / "app"), 1u);
}

// The whole road in a child process: install, then exec into the new file for real. The new
// program copies itself to the report, so the report shows which bytes actually ran; its
// healthy start lets the watchdog discard the previous program.
TEST_F(UpdateFlowTest, InstalledPackageIsWhatRunsAfterTheRestart) {
  const auto report = dir_ / "report";
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  const int status = installAndRestartInChild(report);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(report), kNewProgram);
  EXPECT_EQ(readFile(exe_), kNewProgram);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(previousExecutablePath(exe_)); }));
  EXPECT_EQ(entriesIn(dir_ / "app"), 1u);
}

// The app's folder is the user's: a file put in place of the installed update after it was
// verified is refused right before the restart, never run, and the previous program goes back.
TEST_F(UpdateFlowTest, AProgramSwappedInAfterVerificationIsNeverRun) {
  const auto report = dir_ / "report";
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  const UpdaterConfig c = config();
  pid_t child = fork();
  if (child == 0) {
    setenv("VORN_REPORT", report.c_str(), 1);
    auto answer = installUpdateCommand("stopped", c, exe_, [](const InstalledUpdate& installed) {
      const auto swapped = installed.executable.parent_path() / "swapped";
      writeFile(swapped, programWith("not the update"));
      std::filesystem::permissions(swapped, std::filesystem::perms(0755));
      std::filesystem::rename(swapped, installed.executable);
      return restartIntoUpdate(installed);
    });
    const bool refused =
        !answer && answer.error().message().find("is no longer the update that was verified") != std::string::npos;
    _exit(refused ? 3 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the install answers the refusal";
  EXPECT_FALSE(std::filesystem::exists(report)) << "nothing ran";
  EXPECT_EQ(readFile(exe_), kOldProgram);
  EXPECT_EQ(entriesIn(dir_ / "app"), 1u);
}

// A signed program that exits at once instead of starting: the watchdog puts the previous
// program back and starts it in its place.
TEST_F(UpdateFlowTest, NewProgramThatExitsAtOnceIsRolledBackAndThePreviousRunsAgain) {
  const auto report = dir_ / "report";
  const std::string exitsAtOnce = readFile("/bin/false");
  publish("0.6.0", exitsAtOnce, sign(exitsAtOnce, key_));
  const int status = installAndRestartInChild(report);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // /bin/false ran in the child's place
  expectThePreviousRunsAgain(report);
}

// A new program that starts but never reports a healthy start (here: one that only sleeps) is
// killed when the limit passes, and the previous program runs again.
TEST_F(UpdateFlowTest, NewProgramThatNeverReportsAHealthyStartIsKilledAndRolledBack) {
  const auto report = dir_ / "report";
  const InstalledUpdate installed{exe_, previousExecutablePath(exe_)};
  std::filesystem::rename(exe_, installed.previous);
  writeFile(exe_, readFile("/bin/sleep"));
  std::filesystem::permissions(exe_, std::filesystem::perms(0755));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VORN_REPORT", report.c_str(), 1);
    auto channel = update::startWatchdog(installed, std::chrono::milliseconds(300));
    if (!channel) _exit(3);
    ::fcntl(*channel, F_SETFD, 0);  // goes through the exec, as a restart passes it on
    ::execl(exe_.c_str(), "sleep", "600", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  expectThePreviousRunsAgain(report);
}

TEST_F(UpdateFlowTest, SymlinkedExecutableHasItsTargetReplaced) {
  const auto link = dir_ / "vorn-link";
  std::filesystem::create_symlink(exe_, link);
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  std::string atRestart;
  auto installed = installUpdateCommand("stopped", config(), link, [&](const InstalledUpdate& update) {
    atRestart = readFile(update.executable);
    EXPECT_EQ(update.executable, exe_);
    return AppError::other("test restart");
  });
  ASSERT_FALSE(installed);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(atRestart, kNewProgram);
}

TEST_F(UpdateFlowTest, MissingPackageFailsTheUpdate) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  server_.setPackage(std::nullopt);
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "INTERNAL_ERROR");
  EXPECT_EQ(installed.error().message(), "Update failed: Download request failed with status: 404");
  expectUntouched();
}

TEST_F(UpdateFlowTest, RefusedPackagesLeaveTheExecutableUntouched) {
  const MinisignKey stranger = MinisignKey::generate(dir_ / "stranger");
  const std::string good = sign(kNewProgram, key_);

  std::string tampered = kNewProgram;
  tampered[tampered.size() - 1] ^= 0x01;

  std::string changedComment = good;
  changedComment.replace(changedComment.find("vorn 0.6.0"), 10, "vorn 9.9.9");

  // The legacy-format downgrade: a genuine pre-hashed signature relabelled "Ed" verifies as a
  // legacy signature of the 64 hash bytes themselves.
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(kNewProgram.data()), kNewProgram.size(), nullptr, 0);
  std::string relabelled = good;
  {
    size_t start = relabelled.find('\n') + 1, end = relabelled.find('\n', start);
    std::string raw = testing::fromBase64(relabelled.substr(start, end - start));
    raw[1] = 'd';
    relabelled.replace(start, end - start, toBase64(raw));
  }

  const std::string archive = std::string("PK\x03\x04", 4) + "a signed archive, not a program";
  std::string otherMachine = kNewProgram;
  otherMachine[18] = static_cast<char>(183);  // e_machine: AArch64
  otherMachine[19] = 0;

  struct Case {
    const char* name;
    std::string package;
    std::string signatureFile;
    const char* reason;
    bool fetched;  // whether the refusal needed the package at all
    Serve serve = Serve::Whole;
  };
  const Case cases[] = {
      {"one byte changed", tampered, good, "does not match the package", true},
      {"signed by another key", kNewProgram, sign(kNewProgram, stranger), "key that is not trusted", false},
      {"legacy algorithm", kNewProgram, sign(kNewProgram, key_, "vorn 0.6.0 linux-x86_64", /*legacy=*/true), "legacy",
       false},
      {"trusted comment changed", kNewProgram, changedComment, "trusted comment does not verify", false},
      {"pre-hashed signature relabelled legacy", hash, relabelled, "legacy", false},
      {"signed version older than the running one", kOldProgram, sign(kOldProgram, key_, "vorn 0.4.0 linux-x86_64"),
       "not newer than the running version", false},
      {"signed version differs from the offer", kNewProgram, sign(kNewProgram, key_, "vorn 0.7.0 linux-x86_64"),
       "another version than the one offered", false},
      {"signed for another platform", kNewProgram, sign(kNewProgram, key_, "vorn 0.6.0 windows-x86_64"),
       "another platform's package", false},
      {"comment names no release", kNewProgram, sign(kNewProgram, key_, "timestamp:1714557600 file:vorn"),
       "does not name a release", false},
      {"signed archive", archive, sign(archive, key_), "not a program for linux-x86_64: it is not an ELF file", true},
      {"program for another machine", otherMachine, sign(otherMachine, key_), "not built for x86-64", true},
      {"download cut short", kNewProgram, good, "transfer closed", true, Serve::Truncated},
  };
  int expectedHits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.6.0", c.package, c.signatureFile, "Faster sync", c.serve);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "INTERNAL_ERROR");
    EXPECT_EQ(installed.error().message().rfind("Update failed: ", 0), 0u);
    EXPECT_NE(installed.error().message().find(c.reason), std::string::npos) << installed.error().message();
    expectedHits += c.fetched ? 1 : 0;
    EXPECT_EQ(server_.packageHits(), expectedHits);
    expectUntouched();
  }
}

// A package address that never stops sending: the download ends at the cap, streamed to disk
// all along, so the process's memory stays flat.
TEST_F(UpdateFlowTest, EndlessDownloadEndsAtTheCapWithoutGrowingMemory) {
  EXPECT_EQ(UpdateHttpOptions{}.maxPackageBytes, 512u << 20);
  UpdaterConfig c = config();
  c.http.maxPackageBytes = 96u << 20;
  publish("0.6.0", std::string(1 << 16, 'x'), sign(kNewProgram, key_), "Faster sync", Serve::Endless);

  // Resets the peak (VmHWM) to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = statusKiB("VmRSS:");
  auto installed = install("stopped", c);
  const std::uint64_t peak = statusKiB("VmHWM:");

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "Update failed: The download is larger than 100663296 bytes");
  EXPECT_LT(peak, before + 16 * 1024) << "resident KiB before " << before << ", peak " << peak;
  expectUntouched();
}

// A copy the user cannot replace belongs to the system's package manager: the offer is still
// shown, and installing says who updates it without fetching the package.
TEST_F(UpdateFlowTest, ReadOnlyFolderIsLeftToThePackageManager) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  const auto folder = dir_ / "app";
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  // Write permission does not stop root; the immutable attribute does.
  const bool immutable = ::geteuid() == 0;
  if (immutable && std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    GTEST_SKIP() << "running as root on a file system without the immutable attribute";
  }

  auto checked = checkUpdateCommand(config(), exe_);
  auto installed = install();

  if (immutable) (void)std::system(("chattr -i '" + folder.string() + "'").c_str());
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->dump(), R"({"version":"0.6.0","notes":"Faster sync","managed":true})");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code(), "INVALID_STATE");
  EXPECT_EQ(installed.error().message(), "This copy of Vorn is updated by your system's package manager");
  EXPECT_EQ(server_.packageHits(), 0);
  expectUntouched();
}

TEST_F(UpdateFlowTest, BuildWithoutSelfUpdateOffersAndFetchesNothing) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  UpdaterConfig c = config();
  c.selfUpdate = false;
  auto checked = checkUpdateCommand(c, exe_);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->is_null());
  auto installed = install("stopped", c);
  ASSERT_TRUE(installed);
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(server_.manifestHits(), 0);
  expectUntouched();
}

TEST_F(UpdateFlowTest, ActiveTimerRefusesBeforeAnythingIsFetched) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  for (const char* status : {"paused", "running"}) {
    auto installed = install(status);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "INVALID_STATE");
    EXPECT_EQ(installed.error().message(), "Stop the timer before updating");
  }
  EXPECT_EQ(server_.manifestHits(), 0);
  expectUntouched();
}

TEST_F(UpdateFlowTest, AddressesMustBeHttpsOutsideLoopback) {
  UpdaterConfig c = config();
  c.manifestUrl = "not a url";
  for (auto result : {checkUpdateCommand(c, exe_), installUpdateCommand("stopped", c, exe_, nullptr)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INTERNAL_ERROR");
    EXPECT_EQ(result.error().message().rfind("Bad update URL: ", 0), 0u) << result.error().message();
  }

  c.manifestUrl = "http://updates.example.com/latest.json";
  auto plain = checkUpdateCommand(c, exe_);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            "The update manifest address must use https: http://updates.example.com/latest.json");

  // A package on plain http off loopback is refused before any request.
  server_.setManifest(manifestJson("0.6.0", "http://downloads.example.com/vorn", toBase64(sign(kNewProgram, key_))));
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(),
            "Update failed: The update package address must use https: http://downloads.example.com/vorn");
  expectUntouched();
}

}  // namespace
}  // namespace vorn
