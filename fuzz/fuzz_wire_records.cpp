// Answers of the ingest server and the registration endpoint: any JSON must decode into a
// record or fail as an error value, never throw or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/json.h"
#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = vorn::parseJson(text);
  if (!parsed) return 0;
  if (auto b = vorn::decodeAs<vorn::BatchResponse>(*parsed)) {
    for (const auto& r : b->results) (void)r.eventId.size();
  }
  (void)vorn::decodeAs<vorn::EventResult>(*parsed);
  if (auto h = vorn::decodeAs<vorn::HeartbeatResponse>(*parsed)) (void)vorn::dumpCompact(h->policy.toJson());
  (void)vorn::decodeAs<vorn::ScreenshotInit>(*parsed);
  if (auto r = vorn::decodeAs<vorn::Registration>(*parsed)) (void)vorn::dumpCompact(r->policy.toJson());
  (void)vorn::decodeAs<vorn::Policy>(*parsed);
  return 0;
}
