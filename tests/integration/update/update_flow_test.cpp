// check_update / install_update against a real HTTP server on loopback, with packages signed
// by the real minisign tool.
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/restart.h"
#include "core/update/update_commands.h"
#include "tests/integration/update/minisign_tool.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using testing::MinisignKey;
using testing::readFile;
using testing::toBase64;
using testing::writeFile;

constexpr const char* kManifestPath = "/storage/v1/object/public/downloads/latest/latest.json";
constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";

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
      res.set_content(*package_, "application/octet-stream");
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
  void setPackage(std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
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

  // Signs `bytes` with `signer` and publishes them as version `version`.
  std::string sign(const std::string& bytes, const MinisignKey& signer, const std::string& comment = "vorn 0.6.0",
                   bool legacy = false) {
    const auto file = dir_ / "release" / "vorn";
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
    return signer.signatureFile(file, comment, legacy);
  }

  void publish(const std::string& version, const std::string& bytes, const std::string& signatureFile,
               const std::optional<std::string>& notes = "Faster sync") {
    server_.setManifest(manifestJson(version, server_.url("/pkg/vorn"), toBase64(signatureFile), notes));
    server_.setPackage(bytes);
  }

  Result<nlohmann::ordered_json> install(std::string_view status = "stopped") {
    return installUpdateCommand(status, config(), exe_, [this](const std::filesystem::path& p) {
      restartedInto_ = p;
      return AppError::other("test restart");
    });
  }

  // The executable still holds the old program and nothing else was left in its folder.
  void expectUntouched() {
    EXPECT_EQ(readFile(exe_), kOldProgram);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "app"), {}), 1);
    EXPECT_FALSE(restartedInto_);
  }

  vorn::testing::TempDir dir_;
  std::filesystem::path exe_ = dir_ / "app" / "vorn";
  MinisignKey key_ = MinisignKey::generate(dir_ / "keys");
  ReleaseServer server_;
  std::optional<std::filesystem::path> restartedInto_;
};

const std::string kNewProgram = "#!/bin/sh\necho new program 0.6.0\n";

TEST_F(UpdateFlowTest, NewerVersionIsOfferedWithItsNotes) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  auto answer = checkUpdateCommand(config());
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->dump(), R"({"version":"0.6.0","notes":"Faster sync"})");
  EXPECT_EQ(server_.packageHits(), 0);
}

TEST_F(UpdateFlowTest, MissingNotesAreNull) {
  publish("0.5.1", kNewProgram, sign(kNewProgram, key_), std::nullopt);
  auto answer = checkUpdateCommand(config());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"version":"0.5.1","notes":null})");
}

TEST_F(UpdateFlowTest, SameOrOlderVersionOffersNothingAndDownloadsNothing) {
  for (const char* version : {"0.5.0", "0.5.0+build.7", "0.4.9", "0.6.0-beta.1" /* newer */}) {
    SCOPED_TRACE(version);
    publish(version, kNewProgram, sign(kNewProgram, key_));
    auto checked = checkUpdateCommand(config());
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
    auto checked = checkUpdateCommand(config());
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
  auto checked = checkUpdateCommand(c);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_TRUE(checked->is_null());
}

TEST_F(UpdateFlowTest, SignedPackageReplacesTheExecutableThenRestarts) {
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  auto installed = install();
  ASSERT_FALSE(installed);  // the test's restart returns, as a failed exec would
  EXPECT_EQ(installed.error().message(), "Update failed: test restart");

  ASSERT_TRUE(restartedInto_);
  EXPECT_EQ(*restartedInto_, exe_);
  EXPECT_EQ(readFile(exe_), kNewProgram);
  EXPECT_EQ(std::filesystem::status(exe_).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "app"), {}), 1);
  EXPECT_EQ(server_.packageAccept(), "application/octet-stream");
}

// The whole road in a child process: install, then exec into the new file for real. The new
// program copies itself to the report, so the report shows which bytes actually ran.
TEST_F(UpdateFlowTest, InstalledPackageIsWhatRunsAfterTheRestart) {
  const auto report = dir_ / "report";
  const std::string newProgram = "#!/bin/sh\ncat \"$0\" > \"$VORN_REPORT\"\n";
  publish("0.6.0", newProgram, sign(newProgram, key_));
  const UpdaterConfig c = config();

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VORN_REPORT", report.c_str(), 1);
    auto answer = installUpdateCommand("stopped", c, exe_, restartInto);
    _exit(answer ? 2 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(report), newProgram);
  EXPECT_EQ(readFile(exe_), newProgram);
}

TEST_F(UpdateFlowTest, SymlinkedExecutableHasItsTargetReplaced) {
  const auto link = dir_ / "vorn-link";
  std::filesystem::create_symlink(exe_, link);
  publish("0.6.0", kNewProgram, sign(kNewProgram, key_));
  auto installed = installUpdateCommand("stopped", config(), link,
                                        [](const std::filesystem::path&) { return AppError::other("test restart"); });
  ASSERT_FALSE(installed);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(exe_), kNewProgram);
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

TEST_F(UpdateFlowTest, BadSignaturesAreRefusedAndTheExecutableIsUntouched) {
  const MinisignKey stranger = MinisignKey::generate(dir_ / "stranger");
  const std::string good = sign(kNewProgram, key_, "vorn 0.6.0");

  std::string tampered = kNewProgram;
  tampered[10] ^= 0x01;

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

  struct Case {
    const char* name;
    std::string package;
    std::string signatureFile;
    const char* reason;
  };
  const Case cases[] = {
      {"one byte changed", tampered, good, "does not match the package"},
      {"signed by another key", kNewProgram, sign(kNewProgram, stranger), "key that is not trusted"},
      {"legacy algorithm", kNewProgram, sign(kNewProgram, key_, "vorn 0.6.0", /*legacy=*/true), "legacy"},
      {"trusted comment changed", kNewProgram, changedComment, "trusted comment does not verify"},
      {"pre-hashed signature relabelled legacy", hash, relabelled, "legacy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.6.0", c.package, c.signatureFile);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code(), "INTERNAL_ERROR");
    EXPECT_EQ(installed.error().message().rfind("Update failed: ", 0), 0u);
    EXPECT_NE(installed.error().message().find(c.reason), std::string::npos) << installed.error().message();
    expectUntouched();
  }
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
  for (auto result : {checkUpdateCommand(c), installUpdateCommand("stopped", c, exe_, nullptr)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INTERNAL_ERROR");
    EXPECT_EQ(result.error().message().rfind("Bad update URL: ", 0), 0u) << result.error().message();
  }

  c.manifestUrl = "http://updates.example.com/latest.json";
  auto plain = checkUpdateCommand(c);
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
