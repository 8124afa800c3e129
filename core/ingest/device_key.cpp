/*
 * Makes, reads and removes the device key held in the credential store under one fixed service and
 * user pair. A new key is 32 random bytes in URL-safe base64. ensure_device_key reads first and
 * writes only when nothing is stored, all under one process-wide lock.
 */
#include "core/ingest/device_key.h"

#include <array>
#include <mutex>

namespace vorn {

std::string base64UrlNoPad(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // Leftover bytes give two or three characters with no padding: 32 bytes are ten full groups of
  // four characters plus three more, 43 in all.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string makeDeviceKey(Random& random) {
  std::array<std::uint8_t, 32> bytes{};
  random.fill(bytes);
  auto key = base64UrlNoPad(bytes);
  // Clears the raw key bytes from this frame once they are encoded; only the text is returned.
  bytes.fill(0);
  return key;
}

Result<std::optional<std::string>> get_device_key(CredentialStore& credentials) {
  return credentials.get(kCredentialService, kCredentialUser);
}

Result<std::string> ensure_device_key(CredentialStore& credentials, Random& random) {
  // The credential is one per user, so overlapping registrations must agree on one key: one
  // that made a second key would leave the credential store and the registered device apart.
  static std::mutex creating;
  std::lock_guard lock(creating);
  ASSIGN_OR_RETURN(auto existing, get_device_key(credentials));
  if (existing) return std::move(*existing);
  std::string key = makeDeviceKey(random);
  RETURN_IF_ERROR(credentials.set(kCredentialService, kCredentialUser, key));
  return key;
}

Status delete_device_key(CredentialStore& credentials) {
  // The remove result is read only to pass on its error; whether anything was removed is ignored,
  // so an absent credential still returns ok.
  ASSIGN_OR_RETURN(bool removed, credentials.remove(kCredentialService, kCredentialUser));
  (void)removed;
  return ok();
}

}  // namespace vorn
