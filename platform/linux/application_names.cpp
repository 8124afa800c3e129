#include "platform/linux/application_names.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/linux/x11_foreground_app.h"

namespace vorn {

std::optional<std::string> processExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string path = exe.string();
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

namespace {

std::optional<std::string> executableOf(GDesktopAppInfo* info) {
  std::string program;
  if (const char* exe = g_app_info_get_executable(G_APP_INFO(info))) program = exe;
  if (program.empty()) {
    gchar* tryExec = g_desktop_app_info_get_string(info, "TryExec");
    if (tryExec) program = tryExec;
    g_free(tryExec);
  }
  if (program.empty()) return std::nullopt;
  gchar* found = g_find_program_in_path(program.c_str());
  if (!found) return std::nullopt;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(found, ec);
  g_free(found);
  if (ec) return std::nullopt;
  return canonical.string();
}

}  // namespace

std::optional<std::string> executableForAppId(const std::string& appId) {
  if (appId.empty()) return std::nullopt;
  const std::string id = appId + ".desktop";
  if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
    auto exe = executableOf(info);
    g_object_unref(info);
    if (exe) return exe;
  }
  GList* apps = g_app_info_get_all();
  std::optional<std::string> exe;
  for (GList* l = apps; l && !exe; l = l->next) {
    if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(l->data);
    const char* startupClass = g_desktop_app_info_get_startup_wm_class(info);
    if (startupClass && appId == startupClass) exe = executableOf(info);
  }
  g_list_free_full(apps, g_object_unref);
  return exe;
}

std::string ApplicationNames::displayName(const std::string& executable, const std::string& windowClass) {
  auto cached = entryNames_.find(executable);
  if (cached == entryNames_.end()) {
    cached = entryNames_.emplace(executable, desktopEntryName(executable, windowClass)).first;
  }
  if (cached->second) return *cached->second;
  if (!windowClass.empty()) return windowClass;
  return std::filesystem::path(executable).stem().string();
}

}  // namespace vorn
