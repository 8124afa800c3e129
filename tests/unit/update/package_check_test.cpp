/*
 * Checks what an update must pass before it replaces the program. checkPackageFormat reads a
 * package's first bytes for an executable of the platform's format and architecture.
 * checkSignedRelease matches a signed comment against the offer and the running version.
 * isManagedBySystem decides whether the program's location belongs to the system. Headers are
 * built by hand from the ELF and PE layouts.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/update/package_format.h"
#include "core/update/updater.h"

namespace vorn {
namespace {

// Fills a 64-byte ELF header with just the fields the check reads: class at byte 4, data encoding
// at 5, the type's low byte at 16, and the machine as two little-endian bytes at 18 and 19; every
// other byte stays zero.
std::string elfHead(char elfClass, char data, unsigned type, unsigned machine) {
  std::string head(64, '\0');
  head.replace(0, 4,
               "\x7f"
               "ELF");
  head[4] = elfClass;
  head[5] = data;
  head[16] = static_cast<char>(type);
  head[18] = static_cast<char>(machine & 0xff);
  head[19] = static_cast<char>(machine >> 8);
  return head;
}

// Builds a 0x200-byte PE image whose offset at 0x3c points to the PE signature, followed by the
// machine in two little-endian bytes; the offset is stored in one byte, so only values below 0x100
// fit.
std::string peHead(unsigned machine, unsigned offset = 0x80) {
  std::string head(0x200, '\0');
  head.replace(0, 2, "MZ");
  head[0x3c] = static_cast<char>(offset);
  head.replace(offset, 4, std::string("PE\0\0", 4));
  head[offset + 4] = static_cast<char>(machine & 0xff);
  head[offset + 5] = static_cast<char>(machine >> 8);
  return head;
}

TEST(PackageFormatTest, OnlyAProgramOfThisPlatformPasses) {
  struct Case {
    const char* name;
    const char* platform;
    std::string head;
    const char* refusal;  // nullptr: accepted
  };
  // With an offset of 0xfe the signature starts two bytes before the 0x100-byte cut, so the
  // truncated head holds no whole PE signature.
  const Case cases[] = {
      {"position-independent executable", "linux-x86_64", elfHead(2, 1, 3, 62), nullptr},
      {"fixed-address executable", "linux-x86_64", elfHead(2, 1, 2, 62), nullptr},
      {"shared object header of a relocatable", "linux-x86_64", elfHead(2, 1, 1, 62), "it is not an executable"},
      {"32-bit", "linux-x86_64", elfHead(1, 1, 3, 3), "not a 64-bit little-endian ELF"},
      {"AArch64", "linux-x86_64", elfHead(2, 1, 3, 183), "not built for x86-64"},
      {"zip archive", "linux-x86_64", std::string("PK\x03\x04junk", 8), "it is not an ELF file"},
      {"Debian package", "linux-x86_64", "!<arch>\ndebian-binary   ", "it is not an ELF file"},
      {"shell script", "linux-x86_64", "#!/bin/sh\necho hi\n", "it is not an ELF file"},
      {"empty", "linux-x86_64", "", "it is not an ELF file"},
      {"Windows program", "linux-x86_64", peHead(0x8664), "it is not an ELF file"},
      {"PE x86-64", "windows-x86_64", peHead(0x8664), nullptr},
      {"PE ARM64", "windows-x86_64", peHead(0xaa64), "not built for x86-64"},
      {"PE header past the head", "windows-x86_64", peHead(0x8664, 0xfe).substr(0, 0x100), "it is not a PE file"},
      {"ELF on Windows", "windows-x86_64", elfHead(2, 1, 3, 62), "it is not a PE file"},
      {"unknown platform", "darwin-aarch64", elfHead(2, 1, 3, 62), "No package check is known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = update::checkPackageFormat(c.platform, c.head);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    // Refusals are matched by substring, so a message may carry more detail around the expected
    // phrase.
    EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos) << checked.error().message();
  }
}

TEST(SignedReleaseTest, TrustedCommentMustNameTheOfferedVersionAndThisPlatform) {
  UpdaterConfig config = builtInUpdaterConfig();
  const UpdateInfo offer{"0.6.0", std::nullopt, "https://example.com/vorn", ""};
  EXPECT_EQ(signedReleaseComment("0.6.0", "linux-x86_64"), "vorn 0.6.0 linux-x86_64");
  EXPECT_TRUE(checkSignedRelease("vorn 0.6.0 linux-x86_64", offer, config));

  // The results show the order of the checks: 0.4.0 is reported as not newer rather than as
  // another version. 0.6.0+rebuild is refused although build metadata does not change ranking, so
  // the version is matched more strictly than by precedence. A trailing space makes the platform
  // differ.
  const std::pair<const char*, const char*> refused[] = {
      {"vorn 0.4.0 linux-x86_64", "not newer than the running version"},
      {"vorn 0.5.0 linux-x86_64", "not newer than the running version"},
      {"vorn 0.6.1 linux-x86_64", "another version than the one offered"},
      {"vorn 0.6.0+rebuild linux-x86_64", "another version than the one offered"},
      {"vorn 0.6.0 windows-x86_64", "another platform's package"},
      {"vorn 0.6.0 linux-x86_64 ", "another platform's package"},
      {"vorn 0.6.0", "does not name a platform"},
      {"vorn six linux-x86_64", "names no valid version"},
      {"timestamp:1714557600 file:vorn", "does not name a release"},
      {"", "does not name a release"},
  };
  for (const auto& [comment, why] : refused) {
    SCOPED_TRACE(comment);
    auto checked = checkSignedRelease(comment, offer, config);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find(why), std::string::npos) << checked.error().message();
    // Every refusal quotes the comment that would have been accepted.
    EXPECT_NE(checked.error().message().find("\"vorn 0.6.0 linux-x86_64\""), std::string::npos);
  }
}

TEST(ManagedCopyTest, SystemProgramFoldersBelongToThePackageManager) {
  // /usr/bin, /usr/lib and a folder that does not exist all count as managed, /usr/local/bin
  // counts as managed exactly when it is not writable here, and the temporary folder does not.
  EXPECT_TRUE(isManagedBySystem("/usr/bin/vorn"));
  EXPECT_TRUE(isManagedBySystem("/usr/lib/vorn/vorn"));
  EXPECT_TRUE(isManagedBySystem("/nonexistent-folder/vorn"));
  EXPECT_EQ(isManagedBySystem("/usr/local/bin/vorn"), ::access("/usr/local/bin", W_OK) != 0);
  EXPECT_FALSE(isManagedBySystem(std::filesystem::temp_directory_path() / "vorn"));
  // The previous copy sits next to the executable, with .previous added to its name.
  EXPECT_EQ(previousExecutablePath("/home/u/.local/lib/vorn/vorn"), "/home/u/.local/lib/vorn/vorn.previous");
}

}  // namespace
}  // namespace vorn
