#include "core/ingest/registration.h"

#include <cctype>

#include <fmt/format.h>

#include "core/ingest/device_key.h"
#include "core/ingest/wire_records.h"
#include "core/store/store.h"

namespace vorn {

namespace {

std::string encodeSegment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Removes every queued screenshot with its files.
Status emptyScreenshotQueue(Store& store) {
  for (;;) {
    ASSIGN_OR_RETURN(auto rows, store.read_screenshots(100));
    if (rows.empty()) return ok();
    for (const auto& row : rows) RETURN_IF_ERROR(store.remove_screenshot(row));
  }
}

}  // namespace

std::string registrationUrl(std::string_view apiUrl, std::string_view companyId) {
  return fmt::format("{}/api/v1/companies/{}/devices/register", baseUrl(apiUrl), encodeSegment(companyId));
}

Status registerDevice(const RegistrationArgs& args, CredentialStore& credentials, SyncTarget& tracker,
                      const std::function<void()>& wake, const ClientSettings& settings, Random& random) {
  ASSIGN_OR_RETURN(std::string deviceKey, ensure_device_key(credentials, random));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = registrationUrl(args.apiUrl, args.companyId);
  request.headers.emplace_back("authorization", "Bearer " + args.accessToken);
  request.carriesCredentials = true;
  RETURN_IF_ERROR(IngestClient::setJsonBody(request, registrationBody(deviceKey, args.displayName)));

  Registration registration;
  {
    const IngestClient client(settings);
    ASSIGN_OR_RETURN(json data, client.call(request));
    ASSIGN_OR_RETURN(registration, decodeAs<Registration>(data));
  }

  DeviceConfig config{args.apiUrl, registration.deviceId, registration.companyId, registration.memberId};
  Store& store = tracker.store();
  // Whatever an earlier account left queued must never go out under this registration.
  RETURN_IF_ERROR(emptyScreenshotQueue(store));
  RETURN_IF_ERROR(store.save_record("config", config.toJson()));
  RETURN_IF_ERROR(store.save_record("policy", registration.policy.toJson()));

  tracker.applyRegistration(config, deviceKey, registration.policy);
  tracker.pushState();
  if (wake) wake();
  return ok();
}

}  // namespace vorn
