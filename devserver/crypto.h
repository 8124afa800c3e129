#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace vorn::devserver {

// A 32-byte key; every secret of the server is one.
using Key = std::array<std::uint8_t, 32>;

// Makes libsodium usable; false when it cannot start (no randomness).
bool cryptoInit();

Key randomKey();
// `bytes` random bytes as URL-safe base64 without padding.
std::string randomToken(std::size_t bytes);

std::string base64Url(std::span<const std::uint8_t> bytes);
std::string base64Url(std::string_view text);
std::optional<std::string> fromBase64Url(std::string_view text);
std::string base64Standard(std::string_view text);
std::string hex(std::span<const std::uint8_t> bytes);

// A sub-key of the server's master key for one purpose (8-character context).
Key deriveKey(const Key& master, std::uint64_t id, const char (&context)[9]);

// HMAC-SHA-256 of `message` under `key`, as lower-case hex.
std::string hmacHex(const Key& key, std::string_view message);
// Compares in constant time.
bool equalSecret(std::string_view a, std::string_view b);

// Keyed BLAKE2b-256 of a secret text, as hex: how device keys and refresh tokens are stored.
std::string keyedHash(const Key& key, std::string_view secret);

// Argon2id password hash in libsodium's string form.
Result<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);

// HS256 JSON Web Tokens.
std::string signJwt(const Key& key, const json& claims);
// The claims of a token whose header is HS256 and whose signature matches; absent otherwise.
// Expiry and audience are the caller's to check.
std::optional<json> verifyJwt(const Key& key, std::string_view token);

}  // namespace vorn::devserver
