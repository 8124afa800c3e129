#include "shell/start_at_login.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

#include "shell/data_folder.h"

namespace vorn::shell {
namespace {

namespace fs = std::filesystem;

// Characters that may stand unquoted in an Exec argument; anything else is quoted.
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

// The program as the Exec key's one argument: quoted when it needs to be, with the quoting
// escapes, then the string escapes of the entry format on top, and a literal % doubled.
Result<std::string> execValue(const fs::path& executable) {
  const std::string path = executable.string();
  if (path.empty() || path.front() != '/') {
    return fail(AppError::other(fmt::format("the program's path is not absolute: \"{}\"", path)));
  }
  if (g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) == FALSE) {
    return fail(AppError::other("the program's path is not UTF-8 text, which a login entry cannot hold"));
  }
  bool quote = false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(AppError::other("the program's path holds a control character, which a login entry cannot hold"));
    }
    if (!plain(c) && static_cast<unsigned char>(c) < 0x80) quote = true;
  }
  std::string arg;
  if (quote) arg += '"';
  for (char c : path) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

Result<std::optional<std::string>> readFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec) return fail(AppError::other(fmt::format("{}: {}", file.string(), ec.message())));
    return std::optional<std::string>();
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return fail(AppError::other(fmt::format("{} cannot be read", file.string())));
  return std::optional<std::string>(text.str());
}

}  // namespace

Result<fs::path> StartAtLogin::entryPath() {
  fs::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* user = getpwuid(getuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return fail(AppError::other("the home folder cannot be found"));
    config = fs::path(home) / ".config";
  }
  return config / "autostart" / (std::string(kAppId) + ".desktop");
}

Result<std::string> StartAtLogin::entryText(const fs::path& executable) {
  ASSIGN_OR_RETURN(const std::string exec, execValue(executable));
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vorn\n"
      "Comment=Track time on your company's projects\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec, kAppId);
}

Status StartAtLogin::follow(bool enabled) {
  if (entry_.empty()) return fail(AppError::other("the home folder cannot be found, so no login entry can be kept"));
  std::error_code ec;
  if (!enabled) {
    if (!fs::remove(entry_, ec) && ec) {
      return fail(
          AppError::other(fmt::format("the login entry {} cannot be removed: {}", entry_.string(), ec.message())));
    }
    return ok();
  }
  ASSIGN_OR_RETURN(const std::string text, entryText(executable_));
  ASSIGN_OR_RETURN(const auto current, readFile(entry_));
  if (current == text) return ok();
  const auto cannotWrite = [this](const std::string& why) {
    return fail(AppError::other(fmt::format("the login entry {} cannot be written: {}", entry_.string(), why)));
  };
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return cannotWrite(ec.message());
  // Written beside and renamed over, so a session that starts meanwhile never reads half a file.
  const fs::path partial = entry_.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      fs::remove(partial, ec);
      return cannotWrite("the file cannot be written");
    }
  }
  fs::rename(partial, entry_, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return cannotWrite(ec.message());
  }
  return ok();
}

}  // namespace vorn::shell
