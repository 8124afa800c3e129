// Public-key and signature files of the updater: any text must parse or fail as an error
// value, and nothing but the real signature may verify. The first byte picks the reader; the
// rest is either the Base64 text handed to it or the file's own text (Base64-encoded here, so
// the fuzzer reaches the line and field parsing behind the outer layer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/update/minisign.h"

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

// The public demo key; its signature of kSignedData is a seed of the corpus.
constexpr std::string_view kDemoKeyFile =
    "untrusted comment: minisign public key C1571026AC0925DC\n"
    "RWTcJQmsJhBXweux1MosrOM+Pt5KXpkVg5l5QQu26UUjMGUcSNNccuf7\n";
constexpr std::string_view kSignedData = "vorn fuzz\n";
constexpr std::string_view kSignedLines[] = {
    "RUTcJQmsJhBXwWGpggWxcKINa7LzOl8Aaf9Kel2ciPlb1oZDigqqnpMVuurGHR0qOs0vSoFyI5eIXZ+jTwhb+pqlzo9WaHQeyQQ=",
    "trusted comment: timestamp:1 file:data",
    "4wqjF8+5VCHbO/Z9FE+XPPg1mtG6dgm9AORuUanCbiPbUJOMd9TjVcnBPezoc8pV/LnddE+qWc96+318Q4BhBg=="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const auto trusted = vorn::update::parsePublicKey(base64(kDemoKeyFile));
  if (!trusted) std::abort();
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: (void)vorn::update::parsePublicKey(rest); break;
    case 1: (void)vorn::update::parsePublicKey(base64(rest)); break;
    case 2: (void)vorn::update::verifySignature(*trusted, rest, kSignedData); break;
    case 3: {
      // Only the released signature verifies the data: text that passes must hold its
      // signature, trusted comment and global signature lines (the untrusted comment is free).
      if (vorn::update::verifySignature(*trusted, base64(rest), kSignedData)) {
        for (const std::string_view line : kSignedLines) {
          if (rest.find(line) == std::string_view::npos) std::abort();
        }
      }
      break;
    }
  }
  return 0;
}
