#pragma once

#include <string>
#include <string_view>

namespace vorn::shell {

// Names of the script message handlers the page posts to.
inline constexpr const char* kInvokeHandler = "vornInvoke";
inline constexpr const char* kOpenLinkHandler = "vornOpenLink";

// The body evaluated to deliver an event; `event` and `payload` (JSON text) arrive as
// arguments, never as script source.
inline constexpr const char* kDispatchCall = "return window.__VORN__.__dispatch(event, payload);";

// The script injected at document start into every window's top frame: defines
// window.__VORN__ with `label`, `invoke` and `listen`, and the link click rule.
std::string bridgeScript(std::string_view label);

}  // namespace vorn::shell
