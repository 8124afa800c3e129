/*
 * Checks that the private-file helpers give folders mode 0700 and files mode 0600 regardless of
 * the umask, narrow existing looser entries without losing content, do not follow symbolic links,
 * and report system error text. Every case runs inside its own TempDir, and modes are read with
 * lstat through modeOf.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/private_files.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

// The umask takes bits away at creation; whatever it is, the results are exactly 0700 and
// 0600, including when it would have taken the owner's own bits.
TEST(PrivateFiles, ModesAreExactWhateverTheUmask) {
  // 0277 and 0777 would strip the owner's own bits, so these masks show the modes are set
  // explicitly rather than left to the umask.
  for (const mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    // The umask is restored before any ASSERT so that a failure cannot leave the changed mask for
    // later tests.
    const mode_t previous = ::umask(mask);
    // Two levels deep, so the intermediate folder "a" must also come out as 0700.
    const fs::path folder = dir / "a" / "b";
    const std::uint8_t bytes[] = {1, 2, 3};
    const bool made = createPrivateFolder(folder) && writePrivateFile(folder / "image.jpg", bytes, 3) &&
                      createPrivateFile(folder / "vorn.db");
    ::umask(previous);
    ASSERT_TRUE(made);
    for (const fs::path& p : {dir / "a", folder}) EXPECT_EQ(modeOf(p), 0700u) << p;
    for (const fs::path& p : {folder / "image.jpg", folder / "vorn.db"}) EXPECT_EQ(modeOf(p), 0600u) << p;
    EXPECT_EQ(fs::file_size(folder / "image.jpg"), 3u);
  }
}

TEST(PrivateFiles, LooseExistingOnesAreNarrowedAndKeepTheirContent) {
  TempDir dir;
  const fs::path folder = dir / "data";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  std::ofstream(folder / "old.jpg") << "old";
  std::ofstream(folder / "vorn.db") << "db";
  for (const char* name : {"old.jpg", "vorn.db"}) fs::permissions(folder / name, fs::perms(0644));
  // The link points at vorn.db, so following it would wrongly narrow vorn.db before the explicit
  // call below.
  fs::create_symlink(folder / "vorn.db", folder / "link");

  ASSERT_TRUE(createPrivateFolder(folder));
  ASSERT_TRUE(createPrivateFile(folder / "vorn.db"));  // already there: left as it is
  ASSERT_TRUE(tightenPrivateFile(folder / "link"));    // links are not followed
  // Still 0644, which proves neither createPrivateFile nor tightening the link touched this file.
  EXPECT_EQ(modeOf(folder / "vorn.db"), 0644u);
  ASSERT_TRUE(tightenPrivateFile(folder / "vorn.db"));
  // Tightening a path that does not exist still counts as success.
  ASSERT_TRUE(tightenPrivateFile(folder / "missing"));
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  // Overwrites a file that already exists: the result must hold the new bytes and be narrowed to
  // 0600.
  ASSERT_TRUE(writePrivateFile(folder / "old.jpg", bytes, 3));

  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "old.jpg"), 0600u);
  EXPECT_EQ(modeOf(folder / "vorn.db"), 0600u);
  std::string db, image;
  std::ifstream(folder / "vorn.db") >> db;
  std::ifstream(folder / "old.jpg") >> image;
  EXPECT_EQ(db, "db");
  EXPECT_EQ(image, "new");
}

// A regular file standing where a parent folder belongs makes creation fail, and the system's "Not
// a directory" text must appear in the message.
TEST(PrivateFiles, AFileInThePathFailsWithTheSystemsText) {
  TempDir dir;
  std::ofstream(dir / "blocker") << "x";
  auto made = createPrivateFolder(dir / "blocker" / "data");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message().find("Not a directory"), std::string::npos) << made.error().message();
}

}  // namespace
}  // namespace vorn::testing
