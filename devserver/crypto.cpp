/*
 * Wraps libsodium for the dev server: random keys and tokens, base64url and hex encoding, subkey
 * derivation, keyed hashes, password hashing and HS256 JSON Web Tokens. cryptoInit must succeed
 * before any other function here, since libsodium needs sodium_init first. Encoders feed each
 * other: randomToken and signature return base64Url text, and hmacHex and keyedHash return hex.
 * signJwt and verifyJwt are a matched pair over the same key: the signature is an HMAC-SHA256 of
 * "header.payload", and verifyJwt checks it before decoding anything.
 */
#include "devserver/crypto.h"

#include <sodium.h>

#include <vector>

namespace vorn::devserver {

// libsodium returns 0 on first success and 1 when already initialised, so both count as success;
// only a negative value fails.
bool cryptoInit() { return sodium_init() >= 0; }

Key randomKey() {
  Key k;
  randombytes_buf(k.data(), k.size());
  return k;
}

// The token is the base64url text of `bytes` random bytes with no padding, so randomToken(24)
// yields 32 characters.
std::string randomToken(std::size_t bytes) {
  std::vector<std::uint8_t> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return base64Url(buf);
}

namespace {

std::string toBase64(const unsigned char* data, std::size_t n, int variant) {
  // sodium_base64_encoded_len counts the terminating NUL. For 24 bytes without padding it gives
  // 33, so the result after the resize is 32 characters.
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string base64Url(std::span<const std::uint8_t> bytes) {
  return toBase64(bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64Url(std::string_view text) {
  return toBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                  sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string base64Standard(std::string_view text) {
  return toBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> fromBase64Url(std::string_view text) {
  // Decoding never yields more bytes than input characters, so a buffer the input's length is
  // always large enough.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, and the end check rejects input where libsodium stopped early at a
  // character that is not base64url.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  // bin2hex needs room for a NUL after the two characters per byte; pop_back removes it, so 32
  // bytes become 64 characters.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

// The context must be exactly eight characters plus the NUL of a string literal. Each id gives an
// independent 32-byte subkey of the master.
Key deriveKey(const Key& master, std::uint64_t id, const char (&context)[9]) {
  static_assert(crypto_kdf_KEYBYTES == 32 && crypto_kdf_CONTEXTBYTES == 8);
  Key sub;
  crypto_kdf_derive_from_key(sub.data(), sub.size(), id, context, master.data());
  return sub;
}

std::string hmacHex(const Key& key, std::string_view message) {
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac;
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.data());
  return hex(mac);
}

bool equalSecret(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; only equal-length contents go through sodium_memcmp's
  // constant-time comparison.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// This is a keyed BLAKE2b digest of crypto_generichash_BYTES bytes, returned as lowercase hex. The
// same key and secret always give the same text, so it can be used as a lookup column.
std::string keyedHash(const Key& key, std::string_view secret) {
  std::array<std::uint8_t, crypto_generichash_BYTES> out;
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     key.data(), key.size());
  return hex(out);
}

Result<std::string> hashPassword(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  // The result string embeds the algorithm, limits and random salt, so verifyPassword needs
  // nothing but this string.
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return fail(AppError::other("password hashing ran out of memory"));
  }
  return std::string(out.data());
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

namespace {

std::string signature(const Key& key, std::string_view signingInput) {
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac;
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(),
                         key.data());
  return base64Url(mac);
}

}  // namespace

std::string signJwt(const Key& key, const json& claims) {
  const std::string input =
      base64Url(std::string_view(R"({"alg":"HS256","typ":"JWT"})")) + "." + base64Url(std::string_view(claims.dump()));
  return input + "." + signature(key, input);
}

// For "a.b.c", dot1 is 1 and dot2 is 3. Tokens with fewer or more than two dots are rejected
// before any cryptography runs.
std::optional<json> verifyJwt(const Key& key, std::string_view token) {
  const auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  const auto dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view input = token.substr(0, dot2);
  // The signature over "header.payload" is checked before either part is decoded or parsed.
  if (!equalSecret(signature(key, input), token.substr(dot2 + 1))) return std::nullopt;

  const auto header = fromBase64Url(token.substr(0, dot1));
  const auto payload = fromBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!header || !payload) return std::nullopt;
  auto h = parseJson(*header);
  auto p = parseJson(*payload);
  if (!h || !p || !h->is_object() || !p->is_object()) return std::nullopt;
  // Only the one algorithm this server signs with is accepted ("none" and friends are not).
  if (h->value("alg", json()) != "HS256") return std::nullopt;
  return std::move(*p);
}

}  // namespace vorn::devserver
