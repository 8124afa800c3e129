#pragma once

// What the ingest client adds to the platform's transport (platform/http_exchange.h): the
// checks made before anything is sent and the errors it reports.

#include <cstddef>
#include <cstdint>

#include "core/base/result.h"
#include "core/ingest/ingest_client.h"

namespace vorn::ingest_detail {

// Refuses credentials on a URL that may not carry them and header values that would split
// the header block.
Status checkSendable(const HttpRequest& request);

std::uint16_t statusNumber(long status);
const char* methodName(HttpMethod m);
AppError answerTooLarge(std::size_t maxAnswerBytes, long status);

}  // namespace vorn::ingest_detail
