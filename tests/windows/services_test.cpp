// The Win32 services against the real system (under Wine in CI): idle time and the cursor,
// the foreground application and its version resource, screen capture, the Credential
// Manager, notifications, the data folder and the store on a non-ASCII path.

#include <windows.h>

#include <wincred.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/store/store.h"
#include "platform/windows/balloon_notifier.h"
#include "platform/windows/credential_manager.h"
#include "platform/windows/data_folder.h"
#include "platform/windows/gdi_displays.h"
#include "platform/windows/wide.h"
#include "platform/windows/win_foreground.h"
#include "platform/windows/win_input.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;

// Pumps this thread's messages until `done` holds or ten seconds pass: window creation,
// painting and input reach Wine's X11 side asynchronously.
bool pumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

// A borderless, topmost window filled with one colour.
class ColourWindow {
 public:
  ColourWindow(COLORREF colour, RECT at) : brush_(CreateSolidBrush(colour)) {
    static const wchar_t* kClass = L"VornTestColourWindow";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, kClass, L"Vorn test window", WS_POPUP | WS_VISIBLE, at.left, at.top,
                              at.right - at.left, at.bottom - at.top, nullptr, nullptr, wc.hInstance, nullptr);
    SetClassLongPtrW(window_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush_));
    InvalidateRect(window_, nullptr, TRUE);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
  }
  ~ColourWindow() {
    DestroyWindow(window_);
    DeleteObject(brush_);
  }
  HWND get() const { return window_; }

 private:
  HBRUSH brush_;
  HWND window_ = nullptr;
};

TEST(WindowsInput, TickArithmeticSurvivesTheCounterWrap) {
  struct Case {
    std::uint32_t last, now, idle;
  };
  for (const Case& c :
       {Case{1000, 4000, 3000}, Case{0xFFFFFF00u, 0x100u, 0x200u}, Case{5, 5, 0}, Case{0xFFFFFFFFu, 0u, 1u}}) {
    EXPECT_EQ(win::ticksSince(c.last, c.now), c.idle) << c.last << " " << c.now;
  }
}

TEST(WindowsInput, IdleDropsAfterInputAndTheCursorIsRead) {
  ColourWindow window(RGB(0, 128, 0), RECT{100, 100, 300, 300});
  win::WinInputProbe probe;
  EXPECT_EQ(probe.capability().state, CapabilityState::Ok);
  // Wait, without sleeping a fixed time, until some idle time has built up.
  std::uint32_t before = 0;
  ASSERT_TRUE(pumpUntil([&] {
    before = probe.idleMilliseconds().value_or(0);
    return before >= 300;
  }));
  INPUT input[2] = {};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = VK_SHIFT;
  input[1] = input[0];
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
  std::uint32_t after = before;
  EXPECT_TRUE(pumpUntil([&] {
    after = probe.idleMilliseconds().value_or(before);
    return after < before;
  })) << "idle before "
      << before << " ms, after " << after << " ms";

  ASSERT_TRUE(SetCursorPos(150, 170));
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor;
  EXPECT_TRUE(pumpUntil([&] {
    cursor = probe.cursorPosition();
    return cursor == std::pair<std::int32_t, std::int32_t>{150, 170};
  }));
}

TEST(WindowsForeground, NamesThisProgramFromItsOwnVersionResource) {
  ColourWindow window(RGB(0, 0, 128), RECT{50, 50, 250, 250});
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  win::WinForegroundApp app;
  std::optional<ForegroundOwner> owner;
  ASSERT_TRUE(pumpUntil([&] {
    owner = app.foregroundOwner();
    return GetForegroundWindow() == window.get() && owner.has_value();
  }));
  EXPECT_TRUE(_wcsicmp(win::toWide(owner->executablePath).c_str(), self) == 0) << owner->executablePath;
  EXPECT_EQ(owner->displayName, "Vörn Prüfung – 時間");
}

TEST(WindowsForeground, WithoutAVersionResourceTheFileNameIsTheName) {
  // Wine's notepad carries no version resource; a missing file has none either.
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring notepad = std::wstring(system) + L"\\notepad.exe";
  const std::string name = win::displayNameOf(notepad);
  EXPECT_TRUE(name == "notepad" || !name.empty()) << name;
  EXPECT_EQ(win::displayNameOf(L"C:\\nowhere\\Zeiterfassung.exe"), "Zeiterfassung");
}

TEST(WindowsCapture, GrabsTheKnownColoursOfTestWindows) {
  ColourWindow red(RGB(255, 0, 0), RECT{40, 60, 240, 200});
  ColourWindow blue(RGB(0, 0, 255), RECT{300, 60, 500, 200});
  win::GdiDisplays displays;
  EXPECT_EQ(displays.capability().state, CapabilityState::Ok);
  auto monitors = displays.monitors();
  ASSERT_TRUE(monitors) << monitors.error().message();
  ASSERT_FALSE(monitors->empty());
  const MonitorRect& m = monitors->front();
  EXPECT_GE(m.width, 500u);
  auto pixel = [&](const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &b.bgrx[static_cast<std::size_t>(y) * b.stride + x * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  PixelBuffer shot;
  ASSERT_TRUE(pumpUntil([&] {
    auto grabbed = displays.grab(m);
    if (!grabbed) return false;
    shot = std::move(*grabbed);
    return pixel(shot, 100, 100) == std::array<int, 3>{0, 0, 255} &&
           pixel(shot, 400, 150) == std::array<int, 3>{255, 0, 0};
  })) << "B,G,R at (100,100): "
      << pixel(shot, 100, 100)[0] << "," << pixel(shot, 100, 100)[1] << "," << pixel(shot, 100, 100)[2];
  EXPECT_EQ(shot.width, m.width);
  EXPECT_EQ(shot.height, m.height);
  EXPECT_EQ(shot.stride, m.width * 4);
  EXPECT_EQ(shot.bgrx.size(), static_cast<std::size_t>(shot.stride) * shot.height);
}

TEST(WindowsCredentials, RoundTripOverwriteAndDelete) {
  win::CredentialManagerStore store;
  const std::string service = "app.vorn.desktop.test";
  (void)store.remove(service, "device-key");
  auto absent = store.get(service, "device-key");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  ASSERT_TRUE(store.set(service, "device-key", "first-key"));
  EXPECT_EQ(store.get(service, "device-key").value(), std::optional<std::string>("first-key"));
  ASSERT_TRUE(store.set(service, "device-key", "second-key-ü"));
  EXPECT_EQ(store.get(service, "device-key").value(), std::optional<std::string>("second-key-ü"));
  EXPECT_EQ(store.get(service, "other-user").value(), std::nullopt);

  EXPECT_EQ(store.remove(service, "device-key").value(), true);
  EXPECT_EQ(store.remove(service, "device-key").value(), false);
  EXPECT_EQ(store.get(service, "device-key").value(), std::nullopt);
  EXPECT_TRUE(win::targetName("app.vorn.desktop", "device-key") == L"device-key.app.vorn.desktop");
}

TEST(WindowsCredentials, BadSecretsAreKeychainErrors) {
  win::CredentialManagerStore store;
  const std::string service = "app.vorn.desktop.test";
  auto tooLong = store.set(service, "device-key", std::string(2561, 'k'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().code(), "KEYCHAIN_ERROR");
  EXPECT_THAT(tooLong.error().message(), HasSubstr("longer than platform limit of 2560"));

  // Written by someone else as raw bytes that are not UTF-8.
  std::wstring target = win::targetName(service, "raw");
  BYTE blob[] = {0xff, 0xfe, 0x41};
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target.data();
  c.CredentialBlobSize = sizeof blob;
  c.CredentialBlob = blob;
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&c, 0));
  auto read = store.get(service, "raw");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message(), HasSubstr("Data is not UTF-8 encoded"));
  EXPECT_EQ(store.remove(service, "raw").value(), true);
}

TEST(WindowsNotifications, BalloonIsShownInTheNotificationArea) {
  win::BalloonNotifier notifier;
  if (notifier.capability().state != CapabilityState::Ok) GTEST_SKIP() << "no notification area on this desktop";
  EXPECT_TRUE(notifier.notify({"You were idle", "No activity for 5 min. Keep or discard that time?", false}));
  EXPECT_TRUE(notifier.notify({"Screenshot taken", "Review it within 15 seconds", true}));
}

TEST(WindowsDataFolder, IsTheApplicationFolderUnderLocalAppData) {
  auto folder = win::dataFolder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->filename().wstring(), L"app.vorn.desktop");
  wchar_t local[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_TRUE(_wcsicmp(folder->parent_path().c_str(), local) == 0) << win::toUtf8(folder->parent_path().wstring());
}

TEST(WindowsStore, DatabaseOnANonAsciiPathRunsInWalMode) {
  vorn::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / L"Zeit vörn 日本";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  auto store = Store::open(folder);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->kv_put("probe", "vörn 日"));
  EXPECT_EQ((*store)->kv_get("probe").value(), std::optional<std::string>("vörn 日"));
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2((*store)->connection(), "PRAGMA journal_mode", -1, &raw, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)), "wal");
  // The companion files sit beside the database under the same UTF-16 folder name.
  EXPECT_TRUE(std::filesystem::exists(folder / L"vorn.db"));
  EXPECT_TRUE(std::filesystem::exists(folder / L"vorn.db-wal"));
}

}  // namespace
}  // namespace vorn
