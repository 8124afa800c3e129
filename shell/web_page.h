#pragma once

#include <string_view>

#include "platform/platform.h"

// What every desktop shell shares about the app page, whatever web view shows it: the main
// window's settings, the content security policy and the types of the files served.
namespace vorn::shell {

inline constexpr const char* kMainLabel = "main";

// The content security policy sent with every file of the app's page. The bridges use the
// web view's own message channel, which this policy does not govern, so no IPC origin is
// listed.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' https://*.supabase.co wss://*.supabase.co http://localhost:5000 http://127.0.0.1:5000 "
    "https://*; "
    "img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

// The main window's settings.
WindowSpec mainWindowSpec();

// The Content-Type of a served file, from its name; unknown kinds are plain bytes.
const char* mimeType(std::string_view path);

// Whether a link the page hands over goes to the desktop's default handler: web, mail and
// telephone links only, so a page can never make the desktop run a file or another scheme.
bool isExternalLink(std::string_view url);

}  // namespace vorn::shell
