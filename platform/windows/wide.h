#pragma once

// UTF-8 inside the program, UTF-16 at every Windows call.

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::win {

// Invalid UTF-8 becomes U+FFFD, as Windows' own conversion does.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing line break; "error N" when
// the system has none.
std::string errorText(unsigned long code);

}  // namespace vorn::win
