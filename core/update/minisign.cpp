#include "core/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorn::update {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void sodiumInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no randomness or CPU features: nothing can be verified
  });
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, const char* ignore) {
  // libsodium reads every byte above 0x7f as the digit "/" instead of refusing it, so such
  // text would decode as if it were Base64.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits on "\n", dropping one trailing "\r" from each line and a final empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<PublicKey> parsePublicKey(std::string_view fileBase64) {
  sodiumInit();
  auto file = decodeBase64(fileBase64, " \r\n");
  if (!file) return fail(AppError::other("The update public key is not valid Base64"));
  std::string text(file->begin(), file->end());
  auto lines = splitLines(text);
  if (lines.size() < 2 || !startsWith(lines[0], kUntrustedPrefix)) {
    return fail(AppError::other("The update public key is not a minisign public-key file"));
  }
  auto raw = decodeBase64(lines[1], nullptr);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail(AppError::other("The update public key is not an Ed25519 minisign key"));
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), raw->data() + 2, key.keyId.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

Result<SignatureFile> readSignatureFile(const PublicKey& trusted, std::string_view signatureFileBase64) {
  sodiumInit();
  auto file = decodeBase64(signatureFileBase64, " \r\n");
  if (!file) return fail(AppError::other("The update signature is not valid Base64"));
  std::string text(file->begin(), file->end());
  auto lines = splitLines(text);
  if (lines.size() < 4 || !startsWith(lines[0], kUntrustedPrefix) || !startsWith(lines[2], kTrustedPrefix)) {
    return fail(AppError::other("The update signature is not a minisign signature file"));
  }

  auto sig = decodeBase64(lines[1], nullptr);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) {
    return fail(AppError::other("The update signature is malformed"));
  }
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') {
    if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
      return fail(AppError::other("The update signature uses the legacy minisign format, which is not accepted"));
    }
    return fail(AppError::other("The update signature uses an unknown algorithm"));
  }
  if (std::memcmp(sig->data() + 2, trusted.keyId.data(), trusted.keyId.size()) != 0) {
    return fail(AppError::other("The update was signed with a key that is not trusted"));
  }
  SignatureFile out;
  std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());

  auto global = decodeBase64(lines[3], nullptr);
  if (!global || global->size() != crypto_sign_BYTES) {
    return fail(AppError::other("The update signature's trusted comment signature is malformed"));
  }
  std::string_view trustedComment = lines[2].substr(kTrustedPrefix.size());
  std::vector<unsigned char> signedPart(out.signature.begin(), out.signature.end());
  signedPart.insert(signedPart.end(), trustedComment.begin(), trustedComment.end());
  if (crypto_sign_verify_detached(global->data(), signedPart.data(), signedPart.size(), trusted.key.data()) != 0) {
    return fail(AppError::other("The update signature's trusted comment does not verify"));
  }
  out.trustedComment = std::string(trustedComment);
  return out;
}

PackageHash::PackageHash() {
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  static_assert(alignof(crypto_generichash_state) <= 64);
  sodiumInit();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void PackageHash::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Digest PackageHash::finish() {
  static_assert(std::tuple_size_v<Digest> == crypto_generichash_BYTES_MAX, "minisign pre-hashes with BLAKE2b-512");
  Digest digest;
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), digest.data(), digest.size());
  return digest;
}

Status verifyDigest(const PublicKey& trusted, const SignatureFile& signature, const Digest& digest) {
  sodiumInit();
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), trusted.key.data()) != 0) {
    return fail(AppError::other("The update signature does not match the package"));
  }
  return ok();
}

Status verifySignature(const PublicKey& trusted, std::string_view signatureFileBase64, std::string_view data) {
  ASSIGN_OR_RETURN(auto signature, readSignatureFile(trusted, signatureFileBase64));
  PackageHash hash;
  hash.update(data);
  return verifyDigest(trusted, signature, hash.finish());
}

}  // namespace vorn::update
