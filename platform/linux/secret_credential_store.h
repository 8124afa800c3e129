#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vorn {

// Credentials in the desktop's Secret Service (gnome-keyring, KWallet) through libsecret.
// Entries carry the attributes "service" and "username", so
// `secret-tool lookup service S username U` finds what `set(S, U, ...)` stored.
// Failures are Keychain errors with the credential store's description.
//
// Threading: any thread; libsecret's synchronous calls run their own main context.
class SecretCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override;
  Status set(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;
};

}  // namespace vorn
