#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/base/random.h"
#include "core/base/result.h"
#include "platform/platform.h"

namespace vorn {

// The credential-store entry that holds the device key.
inline constexpr const char* kCredentialService = "app.vorn.desktop";
inline constexpr const char* kCredentialUser = "device-key";

// URL-safe base64 ("-" and "_") without trailing "=".
std::string base64UrlNoPad(std::span<const std::uint8_t> bytes);

// 32 bytes from `random` as URL-safe base64 without padding: 43 characters.
std::string makeDeviceKey(Random& random);

// Absent when no credential exists; any other failure is a Keychain error.
Result<std::optional<std::string>> get_device_key(CredentialStore& credentials);
// The stored key, or a new one stored first. Calls are serialised within the process.
Result<std::string> ensure_device_key(CredentialStore& credentials, Random& random = SystemRandom::instance());
// Removes the credential; a missing one counts as success.
Status delete_device_key(CredentialStore& credentials);

}  // namespace vorn
