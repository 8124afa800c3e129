#include "commands/commands.h"

#include <string>

namespace vorn {
namespace {

Result<ordered_json> notAvailable(const Args&) { return fail(AppError::other("not available yet")); }

CommandSpec pending(std::string name, std::vector<ArgSpec> args, RunsOn runsOn) {
  return CommandSpec{std::move(name), std::move(args), runsOn, notAvailable};
}

}  // namespace

Result<ordered_json> openExternal(LinkOpener& opener, const std::string& url) {
  // Exact, case-sensitive prefixes on the raw bytes: "HTTPS://", "mailto:" and "file:" stay
  // out, while "http://" alone passes.
  const bool web = url.compare(0, 8, "https://") == 0 || url.compare(0, 7, "http://") == 0;
  if (!web) return fail(AppError::other("Only web links can be opened"));
  Status opened = opener.open(url);
  if (!opened) return fail(AppError::other(opened.error().message()));
  return ordered_json(nullptr);
}

void registerCommands(Dispatcher& d, const CommandContext& context) {
  using enum RunsOn;
  WindowHost& windows = context.windows;
  LinkOpener& opener = context.opener;
  std::function<void()> wake = context.wake;

  d.add(pending("get_state", {}, EventLoop));
  d.add(pending("start_timer",
                {{"projectId", ArgType::String, {}},
                 {"projectName", ArgType::String, {}},
                 {"taskId", ArgType::OptionalString, {}},
                 {"taskName", ArgType::OptionalString, {}}},
                EventLoop));
  d.add(pending("pause_timer", {}, EventLoop));
  d.add(pending("resume_timer", {}, EventLoop));
  d.add(pending("stop_timer", {}, EventLoop));
  d.add(pending("resolve_idle", {{"discard", ArgType::Bool, {}}}, EventLoop));
  d.add({"force_sync", {}, EventLoop, [wake](const Args&) -> Result<ordered_json> {
           if (wake) wake();
           return ordered_json(nullptr);
         }});
  d.add(pending("sign_out", {}, EventLoop));
  d.add(pending("set_preferences",
                {{"preferences",
                  ArgType::Object,
                  {{"screenshotNotify", ArgType::OptionalBool, {}}, {"screenshotSound", ArgType::OptionalBool, {}}}}},
                EventLoop));
  d.add(pending("register_device",
                {{"apiUrl", ArgType::String, {}},
                 {"accessToken", ArgType::String, {}},
                 {"companyId", ArgType::String, {}},
                 {"displayName", ArgType::String, {}}},
                Background));
  d.add({"open_external", {{"url", ArgType::String, {}}}, EventLoop, [&opener](const Args& args) {
           return openExternal(opener, args.string("url"));
         }});
  d.add(pending("screenshot_review", {}, EventLoop));
  d.add(pending("discard_screenshot", {{"captureId", ArgType::String, {}}}, EventLoop));
  d.add(pending("screenshot_images", {{"captureId", ArgType::String, {}}}, Background));
  d.add({"hide_screenshot_toast", {}, EventLoop, [&windows](const Args&) -> Result<ordered_json> {
           windows.hide(kToastLabel);
           return ordered_json(nullptr);
         }});
  d.add(pending("open_screenshot_viewer", {}, Background));
  d.add({"hide_screenshot_viewer", {}, EventLoop, [&windows](const Args&) -> Result<ordered_json> {
           windows.hide(kViewerLabel);
           return ordered_json(nullptr);
         }});
  d.add(pending("check_update", {}, Background));
  d.add(pending("install_update", {}, Background));
}

}  // namespace vorn
