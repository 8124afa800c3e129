// Stored records read back at start-up: any bytes must decode or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/json.h"
#include "core/tracker/records.h"

// Bytes that are not JSON stop at the parse. The same value then goes to each record reader, which
// must answer an error value for shapes it does not accept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vorn::parseJson(text);
  if (!parsed) return 0;
  // Every record that decodes is written back through toJson and dumpCompact, so the encoding side
  // runs on each accepted shape too.
  if (auto p = vorn::Policy::fromJson(*parsed)) (void)vorn::dumpCompact(p->toJson());
  if (auto c = vorn::DeviceConfig::fromJson(*parsed)) (void)vorn::dumpCompact(c->toJson());
  if (auto s = vorn::ActiveSession::fromJson(*parsed)) (void)vorn::dumpCompact(s->toJson());
  if (auto t = vorn::TodayTotal::fromJson(*parsed)) (void)vorn::dumpCompact(t->toJson());
  if (auto pr = vorn::Preferences::fromJson(*parsed)) (void)vorn::dumpCompact(pr->toJson());
  return 0;
}
