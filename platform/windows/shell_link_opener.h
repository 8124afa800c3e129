#pragma once

#include "platform/platform.h"

namespace vorn::win {

// Hands a link to the user's default handler. Threading: any thread.
class ShellLinkOpener final : public LinkOpener {
 public:
  Status open(std::string_view url) override;
};

}  // namespace vorn::win
