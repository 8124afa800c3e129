// Any HTTP answer (status and body) must turn into data or an error value. The first two
// bytes pick the status, the rest is the body; what reads as data then goes through the
// record decoders the sync loop uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ingest/ingest_client.h"
#include "core/ingest/wire_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  vorn::HttpResponse response;
  response.status = static_cast<long>((data[0] << 8 | data[1]) % 700);
  response.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  auto read = vorn::read_response(response);
  if (!read) {
    (void)read.error().message();
    return 0;
  }
  (void)vorn::decodeAs<vorn::BatchResponse>(*read);
  (void)vorn::decodeAs<vorn::HeartbeatResponse>(*read);
  (void)vorn::decodeAs<vorn::ScreenshotInit>(*read);
  (void)vorn::decodeAs<vorn::Registration>(*read);
  return 0;
}
