// RFC 3339 reading: whatever parses must format and parse back to the same moment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/instant.h"
#include "core/store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = vorn::parseInstant(text)) {
    if (vorn::parseInstant(vorn::formatZ(*t)) != t) std::abort();
    if (vorn::parseInstant(vorn::formatOffset(*t)) != t) std::abort();
  }
  (void)vorn::parseSequence(text);
  return 0;
}
