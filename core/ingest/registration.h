#pragma once

#include <functional>
#include <string>

#include "core/base/random.h"
#include "core/base/result.h"
#include "core/ingest/ingest_client.h"
#include "core/tracker/tracker_api.h"
#include "platform/platform.h"

namespace vorn {

// The arguments of "register_device" as the UI sends them.
struct RegistrationArgs {
  std::string apiUrl;
  std::string accessToken;
  std::string companyId;
  std::string displayName;
};

// Registers this computer as a device of the company: makes sure a device key exists,
// presents it with the user's access token, empties the screenshot queue (files included),
// stores "config" then "policy", installs them in
// the tracker, pushes the state and wakes the sync loop. Uses a client of its own, dropped on
// return. The access token is not kept.
Status registerDevice(const RegistrationArgs& args, CredentialStore& credentials, SyncTarget& tracker,
                      const std::function<void()>& wake, const ClientSettings& settings = {},
                      Random& random = SystemRandom::instance());

// "{base}/api/v1/companies/{companyId}/devices/register", the company identifier
// percent-encoded so that it stays one path segment.
std::string registrationUrl(std::string_view apiUrl, std::string_view companyId);

}  // namespace vorn
