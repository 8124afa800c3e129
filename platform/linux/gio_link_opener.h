#pragma once

#include "platform/platform.h"

namespace vorn {

// Hands a link to the desktop's default handler for its scheme through GIO. Blocking only for
// the launch itself; callable from any thread.
class GioLinkOpener final : public LinkOpener {
 public:
  Status open(std::string_view url) override;
};

}  // namespace vorn
