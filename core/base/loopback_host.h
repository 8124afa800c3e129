#pragma once

#include <string_view>

namespace vorn {

// localhost, 127.0.0.0/8 or ::1 (with or without brackets), in any letter case: the hosts that
// may be sent credentials over plain http.
bool isLoopbackHost(std::string_view host);

}  // namespace vorn
