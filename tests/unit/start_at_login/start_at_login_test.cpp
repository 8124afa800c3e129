/*
 * Tests `StartAtLogin`, which keeps an on/off choice in the store under `kKey` and writes or
 * removes a desktop autostart entry naming the given program. Entries are checked in three ways:
 * by the external desktop-file-validate, by parsing Exec with GLib's key-file and shell-argument
 * rules, and by their raw text. The tests cover quoting that must round-trip, paths that are
 * refused, failed writes, and unreadable stored choices. A last test resolves the entry's location
 * from XDG_CONFIG_HOME and HOME.
 */
#include "shell/start_at_login.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/base/random.h"
#include "core/store/store.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;
using shell::StartAtLogin;

// Yields an empty string when the file cannot be opened.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// desktop-file-validate's verdict: empty when it accepts the file, else what it said.
std::string validate(const fs::path& file) {
  // The path is single-quoted for the shell, and standard error is folded into the captured text
  // so the validator's complaints are returned.
  const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "desktop-file-validate cannot be run";
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pclose(pipe);
  // A nonzero or abnormal exit always yields non-empty text. Warnings printed on a zero exit are
  // also returned, and fail the tests' comparison with an empty string.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out.empty() ? "rejected without a message" : out;
  return out;
}

// The program the desktop would start from the entry: the Exec string read as GLib reads it,
// then split by the quoting rules.
std::string startedProgram(const fs::path& file) {
  // "(unreadable)" means the file wouldn't load; "(arguments)" means Exec split into more than one
  // word. A result equal to the program therefore proves the whole path came back as one argument.
  GKeyFile* keys = g_key_file_new();
  std::string program = "(unreadable)";
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    char** argv = nullptr;
    gint argc = 0;
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      program = argc == 1 ? argv[0] : "(arguments)";
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(keys);
  return program;
}

class StartAtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().message();
    store = std::move(*opened);
  }
  // The default program path is absolute, which the refusal test shows to be required.
  StartAtLogin setting(const fs::path& program = "/opt/vorn/lib/vorn/vorn") {
    return StartAtLogin(*store, entry, program);
  }

  TempDir dir;
  std::unique_ptr<Store> store;
  // The entry lives under the temporary folder, so tests never touch the real autostart folder.
  fs::path entry = dir / "config" / "autostart" / "app.vorn.desktop.desktop";
};

TEST_F(StartAtLoginTest, OnByDefaultAndTheEntryComesAndGoesWithTheChoice) {
  StartAtLogin login = setting();
  // With no stored choice, the setting reads as on.
  ASSERT_EQ(login.enabled(), true);
  ASSERT_TRUE(login.apply());
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(validate(entry), "");
  EXPECT_EQ(startedProgram(entry), "/opt/vorn/lib/vorn/vorn");
  // A path needing no quoting is written bare on the Exec line.
  EXPECT_NE(readText(entry).find("\nExec=/opt/vorn/lib/vorn/vorn\n"), std::string::npos) << readText(entry);

  ASSERT_TRUE(login.set(false));
  EXPECT_FALSE(fs::exists(entry));
  // The choice outlives the process: the next start leaves the entry away.
  StartAtLogin next = setting();
  EXPECT_EQ(next.enabled(), false);
  ASSERT_TRUE(next.apply());
  EXPECT_FALSE(fs::exists(entry));
  // Turning off an already-off choice with no entry present still succeeds.
  ASSERT_TRUE(next.set(false));

  ASSERT_TRUE(next.set(true));
  EXPECT_TRUE(fs::exists(entry));
  // The choice is stored as the text "true".
  EXPECT_EQ(store->kv_get(StartAtLogin::kKey).value(), std::optional<std::string>("true"));
}

TEST_F(StartAtLoginTest, EachStartNamesTheProgramRunningNow) {
  // Each apply rewrites the entry with the current program, replacing an older path.
  ASSERT_TRUE(setting("/home/u/old/vorn").apply());
  ASSERT_TRUE(setting("/home/u/new/vorn").apply());
  EXPECT_EQ(startedProgram(entry), "/home/u/new/vorn");
  // An entry removed behind the app's back comes back while the choice is on.
  fs::remove(entry);
  ASSERT_TRUE(setting().apply());
  EXPECT_TRUE(fs::exists(entry));
}

TEST_F(StartAtLoginTest, ProgramPathsThatNeedQuotingStayValidAndExact) {
  // Each path holds a character that the key-file escaping or Exec quoting must handle: space,
  // quote, dollar, backslash, apostrophe, backtick or non-ASCII UTF-8. Parsing must give the exact
  // path back.
  for (const std::string program : {"/opt/My Apps/vorn", "/opt/a\"b/vorn", "/opt/$HOME/vorn", "/opt/back\\slash/vorn",
                                    "/opt/it's/vorn", "/opt/b`x`/vorn", "/opt/Zeiterfassung (\xc3\xa4)/vorn"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(setting(program).apply());
    EXPECT_EQ(validate(entry), "") << readText(entry);
    EXPECT_EQ(startedProgram(entry), program) << readText(entry);
  }
  // A percent sign is doubled, as field codes would otherwise claim it.
  ASSERT_TRUE(setting("/opt/100%/vorn").apply());
  EXPECT_EQ(validate(entry), "") << readText(entry);
  EXPECT_NE(readText(entry).find("Exec=/opt/100%%/vorn\n"), std::string::npos) << readText(entry);
}

TEST_F(StartAtLoginTest, PathsNoEntryCanHoldAreRefusedAndNothingIsWritten) {
  // Empty and relative paths, a newline that a key-file line cannot hold, and invalid UTF-8 all
  // yield an error with a message, and no file.
  for (const std::string program : {"", "vorn", "relative/vorn", "/opt/new\nline/vorn", "/opt/\xff\xfe/vorn"}) {
    SCOPED_TRACE(program);
    const Status applied = setting(program).apply();
    ASSERT_FALSE(applied);
    EXPECT_FALSE(applied.error().message().empty());
    EXPECT_FALSE(fs::exists(entry));
  }
}

TEST_F(StartAtLoginTest, AnEntryThatCannotBeWrittenKeepsTheChoiceAsItWas) {
  // The choice is stored as off first, so the test can see that a failed switch to on leaves it
  // off.
  ASSERT_TRUE(setting().set(false));
  // The autostart folder's place is taken by a file.
  fs::create_directories(entry.parent_path().parent_path());
  // Creates a regular file named as the autostart folder, so the entry's parent cannot be made.
  std::ofstream(entry.parent_path()) << "in the way";
  const Status set = setting().set(true);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message().find("login entry"), std::string::npos) << set.error().message();
  // The failed `set` left the stored choice as it was.
  EXPECT_EQ(setting().enabled(), false);
}

TEST_F(StartAtLoginTest, AnUnreadableStoredChoiceIsAnErrorNotAGuess) {
  // "yes" is not a stored form that `enabled` accepts, so it reports an error rather than on or
  // off, and `apply` writes nothing.
  ASSERT_TRUE(store->kv_put(StartAtLogin::kKey, "yes"));
  EXPECT_FALSE(setting().enabled());
  EXPECT_FALSE(setting().apply());
  EXPECT_FALSE(fs::exists(entry));
  // Choosing again mends it.
  ASSERT_TRUE(setting().set(true));
  EXPECT_EQ(setting().enabled(), true);
}

// XDG_CONFIG_HOME is used only when it is absolute. A relative, empty or unset value falls back to
// HOME/.config.
TEST(StartAtLoginPath, ConfigHomeIsHonouredWhenAbsolute) {
  struct Case {
    const char* configHome;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg/autostart/app.vorn.desktop.desktop"},
      {"relative/cfg", "/h", "/h/.config/autostart/app.vorn.desktop.desktop"},
      {"", "/h", "/h/.config/autostart/app.vorn.desktop.desktop"},
      {nullptr, "/h", "/h/.config/autostart/app.vorn.desktop.desktop"},
  };
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // The values are copied before any `setenv`, because the pointers from `getenv` need not survive
  // later changes to the environment.
  const std::optional<std::string> oldConfig = savedConfig ? std::optional<std::string>(savedConfig) : std::nullopt;
  const std::optional<std::string> oldHome = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
    if (c.configHome != nullptr) {
      setenv("XDG_CONFIG_HOME", c.configHome, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    setenv("HOME", c.home, 1);
    const auto path = StartAtLogin::entryPath();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(path->string(), c.expected);
  }
  // Restores both variables as they were before the test, including unsetting those that were
  // absent.
  oldConfig ? (void)setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1) : (void)unsetenv("XDG_CONFIG_HOME");
  oldHome ? (void)setenv("HOME", oldHome->c_str(), 1) : (void)unsetenv("HOME");
}

}  // namespace
}  // namespace vorn::testing
