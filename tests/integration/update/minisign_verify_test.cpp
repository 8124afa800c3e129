// The signature check against files made by the real minisign tool.
#include <sodium.h>

#include <gtest/gtest.h>

#include "core/update/minisign.h"
#include "core/update/updater.h"
#include "tests/integration/update/minisign_tool.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using testing::fromBase64;
using testing::MinisignKey;
using testing::readFile;
using testing::toBase64;
using testing::writeFile;

class MinisignVerifyTest : public ::testing::Test {
 protected:
  MinisignVerifyTest() {
    writeFile(file_, data_);
    signature_ = key_.signatureFile(file_, "timestamp:1714557600 file:vorn");
  }

  update::PublicKey trusted() const { return update::parsePublicKey(key_.publicKeyB64()).value(); }

  vorn::testing::TempDir dir_;
  MinisignKey key_ = MinisignKey::generate(dir_ / "keys");
  std::string data_ = std::string(
      "\x7f"
      "ELF binary bytes\0\x01\x02",
      21);
  std::filesystem::path file_ = dir_ / "package";
  std::string signature_;
};

TEST_F(MinisignVerifyTest, ToolSignatureVerifiesAlsoWithWindowsLineEnds) {
  EXPECT_TRUE(update::verifySignature(trusted(), toBase64(signature_), data_));
  std::string crlf;
  for (char c : signature_) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(update::verifySignature(trusted(), toBase64(crlf), data_));
}

TEST_F(MinisignVerifyTest, MalformedSignaturesAreErrors) {
  const std::string lines[] = {"untrusted comment: x", signature_.substr(signature_.find('\n') + 1)};
  const std::string cases[] = {
      "",
      "not base64 at all!",
      toBase64("untrusted comment: only one line\n"),
      toBase64(lines[0] + "\nRWQ=\ntrusted comment: t\nAAAA\n"),  // signature too short
      toBase64("comment: x\n" + lines[1]),                        // first line is not a comment
      toBase64(signature_.substr(0, signature_.rfind('\n', signature_.size() - 2) + 1) + "@@@@\n"),  // bad global
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    auto result = update::verifySignature(trusted(), c, data_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "INTERNAL_ERROR");
  }
}

TEST_F(MinisignVerifyTest, RelabelledSignatureFoolsALaxVerifierButNotThisOne) {
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data_.data()), data_.size(), nullptr, 0);
  std::string forged = signature_;
  size_t start = forged.find('\n') + 1, end = forged.find('\n', start);
  std::string raw = fromBase64(forged.substr(start, end - start));
  ASSERT_EQ(raw.substr(0, 2), "ED");
  raw[1] = 'd';
  forged.replace(start, end - start, toBase64(raw));

  // The minisign tool itself, which still accepts the legacy form, takes the forgery.
  writeFile(dir_ / "forged", hash);
  writeFile(dir_ / "forged.minisig", forged);
  EXPECT_NO_THROW(testing::run("minisign -V -p '" + key_.pub.string() + "' -m '" + (dir_ / "forged").string() + "'"));

  auto result = update::verifySignature(trusted(), toBase64(forged), hash);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("legacy"), std::string::npos);
}

// libsodium's decoder reads every byte above 0x7f as the digit "/", so a file (or a line of
// it) whose "/" digits were swapped for such bytes decoded to the very same signature.
TEST_F(MinisignVerifyTest, BytesAboveAsciiAreNotBase64) {
  // Signatures differ by trusted comment; take the first whose global line has a "/".
  std::string text = signature_;
  const auto globalLine = [](const std::string& t) { return t.substr(t.rfind('\n', t.size() - 2) + 1); };
  for (int i = 0; globalLine(text).find('/') == std::string::npos && i < 40; ++i) {
    text = key_.signatureFile(file_, "timestamp:1714557600 file:vorn " + std::to_string(i));
  }
  ASSERT_TRUE(update::verifySignature(trusted(), toBase64(text), data_));
  std::string outer = toBase64(text);
  const auto outerSlash = outer.find('/');
  ASSERT_NE(globalLine(text).find('/'), std::string::npos);
  const auto innerSlash = text.rfind('\n', text.size() - 2) + 1 + globalLine(text).find('/');

  std::string inner = text;
  inner[innerSlash] = '\xaf';
  EXPECT_FALSE(update::verifySignature(trusted(), toBase64(inner), data_));
  if (outerSlash != std::string::npos) {
    outer[outerSlash] = '\xaf';
    EXPECT_FALSE(update::verifySignature(trusted(), outer, data_));
  }
}

TEST(MinisignPublicKeyTest, ReadsKeyFilesAndRefusesOthers) {
  vorn::testing::TempDir dir;
  auto key = MinisignKey::generate(dir.path());
  EXPECT_EQ(key.publicKeyB64().size(), 152u);
  auto parsed = update::parsePublicKey(key.publicKeyB64());
  ASSERT_TRUE(parsed);
  // The key id is the hex of the comment line, written most significant byte first.
  const std::string comment = readFile(key.pub).substr(0, readFile(key.pub).find('\n'));
  char hex[17];
  for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", parsed->keyId[7 - i]);
  EXPECT_EQ(comment, std::string("untrusted comment: minisign public key ") + hex);

  EXPECT_TRUE(update::parsePublicKey(builtInUpdaterConfig().trustedKey)) << "the key built into the program";

  const std::string pubLine = readFile(key.pub).substr(readFile(key.pub).find('\n') + 1);
  for (const std::string& bad :
       {std::string(""), std::string("%%%"), toBase64(pubLine), toBase64("untrusted comment: x\nRWQ=\n")}) {
    EXPECT_FALSE(update::parsePublicKey(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorn
