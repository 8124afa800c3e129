#pragma once

#include <string>

#include "platform/platform.h"

namespace vorn::win {

// Generic credentials of the Windows Credential Manager, one per (service, user), under the
// target name targetName(service, user). Threading: any thread; no state.
class CredentialManagerStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override;
  Status set(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;
};

// "user.service": what the Credential Manager lists, readable to the user who looks.
std::wstring targetName(std::string_view service, std::string_view user);

}  // namespace vorn::win
