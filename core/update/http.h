#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/loopback_host.h"
#include "core/base/result.h"

namespace vorn::update {

// An address as the update code needs it: scheme and host as the transport's URL reader reads
// them.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // IPv6 hosts keep their brackets, as in the URL
};

// Parses an absolute URL. Failure: Other carrying the parser's message.
Result<UrlParts> parseUrl(const std::string& url);

// Update traffic goes over https only; plain http is allowed to loopback hosts, where the
// local backend serves demos and tests.
bool isAllowedUpdateAddress(const UrlParts& url);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Receives a successful answer's body piece by piece; an error ends the transfer and becomes
// the request's error.
using BodySink = std::function<Status(std::string_view)>;

// One GET on the platform's transport: only http and https, redirects followed (never from https to
// http), a total time limit. Answers with a 2xx status have their body passed to `sink`, at
// most `maxBytes` of it: a larger announced length, or more bytes than announced or allowed,
// fails the request. Other answers are returned with their status and their body dropped. A
// request that got no whole answer fails as Other with the transport's description.
Result<long> httpStream(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout,
                        std::uint64_t maxBytes, const BodySink& sink);

// httpStream into memory, for small documents.
Result<HttpResponse> httpGet(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout,
                             std::uint64_t maxBytes);

}  // namespace vorn::update
