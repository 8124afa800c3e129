#pragma once

#include <array>
#include <string>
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

// A signature file whose key id is the trusted key's and whose trusted comment is proven to be
// the signer's (its global signature verified). The package itself is not checked yet.
struct SignatureFile {
  std::array<unsigned char, 64> signature{};  // Ed25519 signature of BLAKE2b-512(package)
  std::string trustedComment;
};

// Reads the Base64 text of a whole signature file (the form below) and checks everything that
// does not need the package: the format, the key id and the trusted comment's signature.
Result<SignatureFile> readSignatureFile(const PublicKey& trusted, std::string_view signatureFileBase64);

using Digest = std::array<unsigned char, 64>;

// BLAKE2b-512, fed piece by piece, so a package is checked as it streams to disk.
class PackageHash {
 public:
  PackageHash();
  void update(std::string_view bytes);
  Digest finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Checks the package's digest against a signature file read by readSignatureFile.
Status verifyDigest(const PublicKey& trusted, const SignatureFile& signature, const Digest& digest);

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
