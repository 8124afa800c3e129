#pragma once

#include <array>
#include <string_view>

#include "core/base/result.h"

namespace vorn::update {

// A minisign public key: the 8-byte key id and the Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

// Reads the key from the Base64 text of the whole two-line public-key file
// ("untrusted comment: ..." then the Base64 of "Ed" || key id || key).
Result<PublicKey> parsePublicKey(std::string_view fileBase64);

// Verifies `data` against the Base64 text of a whole signature file:
//   untrusted comment: ...
//   Base64("ED" || key id || Ed25519 signature of BLAKE2b-512(data))
//   trusted comment: ...
//   Base64(Ed25519 signature of (the signature above || the trusted comment's text))
// Only the pre-hashed "ED" form is accepted: the algorithm bytes are not signed, so with the
// legacy "Ed" form allowed, any released signature relabelled "Ed" would pass for a 64-byte
// file made of the signed hash.
// The key id must be the trusted key's, and the global signature must verify, so the trusted
// comment cannot be changed. Nothing in the untrusted comment is read.
Status verifySignature(const PublicKey& trusted, std::string_view signatureFileBase64, std::string_view data);

}  // namespace vorn::update
