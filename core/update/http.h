#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vorn::update {

// An address as the update code needs it: scheme and host as libcurl's URL parser reads them.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // IPv6 hosts keep their brackets, as in the URL
};

// Parses an absolute URL. Failure: Other carrying the parser's message.
Result<UrlParts> parseUrl(const std::string& url);

// localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(std::string_view host);

// Update traffic goes over https only; plain http is allowed to loopback hosts, where the
// local backend serves demos and tests.
bool isAllowedUpdateAddress(const UrlParts& url);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// One GET with libcurl: only http and https, redirects followed (never from https to
// http), a total time limit. Any answer, whatever its status, is a response; a request that
// got no answer fails as Other with libcurl's description.
Result<HttpResponse> httpGet(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout);

}  // namespace vorn::update
