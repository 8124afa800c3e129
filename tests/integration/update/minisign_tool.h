/*
 * These helpers serve the update tests with file I/O, libsodium Base64 in the original variant,
 * and shell commands whose failure throws. MinisignKey drives the real minisign binary. generate
 * must run first, because publicKeyB64 and signatureFile read the key files it leaves on disk.
 */
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vorn::testing {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string toBase64(const std::string& bytes) {
  // The encoded length counts a terminating NUL. For example, 3 bytes need 4 characters plus the
  // NUL, so the buffer is 5.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::string fromBase64(const std::string& text) {
  // Decoded bytes never outnumber the input characters, so the text length is enough room. The
  // buffer is then cut to the real length, so "QUJD" gives 3 bytes.
  std::string out(text.size(), '\0');
  size_t length = 0;
  // No characters are passed to ignore, so whitespace or any other stray character makes decoding
  // fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("bad base64 in test data");
  }
  out.resize(length);
  return out;
}

inline void run(const std::string& command) {
  // Output is discarded, and any nonzero status throws with the command text.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A key pair made by the real minisign tool (no password), in `dir`.
struct MinisignKey {
  std::filesystem::path pub, sec;

  static MinisignKey generate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    MinisignKey key{dir / "key.pub", dir / "key.sec"};
    // -W makes a key with no password, so later signing runs without a prompt.
    run("minisign -G -W -p '" + key.pub.string() + "' -s '" + key.sec.string() + "'");
    return key;
  }

  // The trusted-key setting: Base64 of the whole public-key file.
  std::string publicKeyB64() const { return toBase64(readFile(pub)); }

  // The signature file text for `file`, as the tool writes it.
  std::string signatureFile(const std::filesystem::path& file, const std::string& trustedComment,
                            bool legacy = false) const {
    // Each call writes, or overwrites, file.minisig next to the file. legacy adds -l.
    const std::filesystem::path sig = file.string() + ".minisig";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
        "' -x '" + sig.string() + "' -t '" + trustedComment + "'");
    return readFile(sig);
  }
};

}  // namespace vorn::testing
