#include "core/update/http.h"

namespace vorn::update {

bool isAllowedUpdateAddress(const UrlParts& url) {
  return url.scheme == "https" || (url.scheme == "http" && isLoopbackHost(url.host));
}

Result<HttpResponse> httpGet(const std::string& url, std::string_view accept, std::chrono::milliseconds timeout,
                             std::uint64_t maxBytes) {
  HttpResponse response;
  ASSIGN_OR_RETURN(response.status, httpStream(url, accept, timeout, maxBytes, [&response](std::string_view piece) {
                     response.body.append(piece);
                     return ok();
                   }));
  return response;
}

}  // namespace vorn::update
