#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vorn {

// Hands a link to the desktop's default handler for its scheme through GIO. Blocking only for
// the launch itself; callable from any thread.
class GioLinkOpener final : public LinkOpener {
 public:
  // Environment settings this process holds for children of its own (its web processes inherit
  // them) that a program it launches for a link must not inherit: each is left out of the
  // handler's environment while it still holds the given value.
  explicit GioLinkOpener(std::vector<std::pair<std::string, std::string>> leftOut = {})
      : leftOut_(std::move(leftOut)) {}

  Status open(std::string_view url) override;

 private:
  std::vector<std::pair<std::string, std::string>> leftOut_;
};

}  // namespace vorn
