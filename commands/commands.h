#pragma once

#include <functional>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/platform.h"

namespace vorn {

inline constexpr std::string_view kToastLabel = "screenshot-toast";
inline constexpr std::string_view kViewerLabel = "screenshot-viewer";

// What the shell-level handlers need. Everything is owned elsewhere and outlives the
// dispatcher; `wake` is the sync loop's wake signal (callable from any thread, no lock held).
struct CommandContext {
  WindowHost& windows;
  LinkOpener& opener;
  std::function<void()> wake;
};

// "open_external": only links whose raw text begins with "https://" or "http://" are opened.
Result<ordered_json> openExternal(LinkOpener& opener, const std::string& url);

// Registers the 19 commands with their argument specs and where they run. The handlers of
// "open_external", "force_sync", "hide_screenshot_toast" and "hide_screenshot_viewer" are
// complete; every other command answers Other "not available yet" until its owner installs a
// handler with Dispatcher::setHandler.
void registerCommands(Dispatcher& dispatcher, const CommandContext& context);

}  // namespace vorn
