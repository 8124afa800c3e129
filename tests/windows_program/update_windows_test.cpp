// An update on Windows, against the real file system and processes (under Wine here): the
// running program's file is renamed aside before the new one moves in, the new program must
// report its start, and the previous one goes back when it does not.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/update/package_file.h"
#include "core/update/restart_windows.h"
#include "core/update/updater.h"
#include "platform/windows/wide.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path childProgram() {
  wchar_t self[MAX_PATH]{};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"update_child.exe";
}

class UpdateWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.path() / "vorn.exe";
    fs::copy_file(childProgram(), exe);
  }
  void TearDown() override { SetEnvironmentVariableW(L"VORN_TEST_CHILD_MODE", nullptr); }

  // Installs `bytes` as the new program the way Updater::downloadAndInstall does.
  InstalledUpdate install(const std::string& bytes) {
    auto file = update::PackageFile::create(dir.path(), "vorn.exe");
    EXPECT_TRUE(file) << file.error().message();
    EXPECT_TRUE((*file)->write(bytes));
    EXPECT_TRUE((*file)->finish());
    const InstalledUpdate installed{exe, previousExecutablePath(exe)};
    Status done = (*file)->install(installed.executable, installed.previous);
    EXPECT_TRUE(done) << done.error().message();
    return installed;
  }

  testing::TempDir dir;
  fs::path exe;
};

TEST_F(UpdateWindowsTest, TheRunningProgramIsRenamedAsideAndTheNewOneTakesItsName) {
  const std::string old = readAll(exe);
  SetEnvironmentVariableW(L"VORN_TEST_CHILD_MODE", L"hang");
  std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION running{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &running));
  // Windows refuses to replace a running program's file in place.
  std::ofstream(dir.path() / "new.bin", std::ios::binary) << "new program";
  EXPECT_FALSE(MoveFileExW((dir.path() / "new.bin").c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING));

  const InstalledUpdate installed = install("new program");
  EXPECT_EQ(readAll(exe), "new program");
  EXPECT_EQ(readAll(installed.previous), old);
  EXPECT_EQ(WaitForSingleObject(running.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the old program runs on";
  // No partial download is left beside the program.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3);  // vorn.exe, vorn.exe.previous, new.bin

  TerminateProcess(running.hProcess, 0);
  WaitForSingleObject(running.hProcess, 10000);
  CloseHandle(running.hProcess);
  CloseHandle(running.hThread);
  ASSERT_TRUE(restorePrevious(installed));
  EXPECT_EQ(readAll(exe), old);
  EXPECT_FALSE(fs::exists(installed.previous));
}

TEST_F(UpdateWindowsTest, ANewProgramThatReportsItsStartIsKeptAndDropsThePrevious) {
  const InstalledUpdate installed = install(readAll(childProgram()));
  SetEnvironmentVariableW(L"VORN_TEST_CHILD_MODE", L"report");
  Status started = update::startUpdated(installed, std::chrono::seconds(60));
  ASSERT_TRUE(started) << started.error().message();
  // The new program removes the kept one once it has started.
  for (int i = 0; i < 600 && fs::exists(installed.previous); ++i) Sleep(100);
  EXPECT_FALSE(fs::exists(installed.previous));
  // The report variables were for the child only.
  EXPECT_EQ(GetEnvironmentVariableW(L"VORN_UPDATE_STARTED_EVENT", nullptr, 0), 0u);
}

TEST_F(UpdateWindowsTest, ANewProgramThatDoesNotStartIsReportedAndThePreviousGoesBack) {
  struct Case {
    const wchar_t* mode;
    std::string program;
    std::string mention;
  };
  const std::string child = readAll(childProgram());
  const Case cases[] = {
      {L"exit", child, "exit code 3"},
      {L"hang", child, "did not start within"},
      {L"report", "MZ this is no program", "Cannot start the new program"},
  };
  for (const Case& c : cases) {
    const std::string old = readAll(exe);
    const InstalledUpdate installed = install(c.program);
    SetEnvironmentVariableW(L"VORN_TEST_CHILD_MODE", c.mode);
    Status started = update::startUpdated(installed, std::chrono::seconds(3));
    ASSERT_FALSE(started) << win::toUtf8(c.mode);
    EXPECT_NE(started.error().message().find(c.mention), std::string::npos) << started.error().message();
    Status restored = restorePrevious(installed);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(readAll(exe), old);
  }
}

}  // namespace
}  // namespace vorn
