/*
 * Checks readManifest, which turns a parsed update manifest into one of three outcomes: an error,
 * no update, or an offer of a newer release for the running platform. The tests cover a newer
 * release, missing notes, versions that are not newer, and manifests too broken to read.
 */
#include <gtest/gtest.h>

#include "core/update/updater.h"

namespace vorn {
namespace {

// Fixes the running version at 0.5.0 and the platform at linux-x86_64 for every test here.
Result<std::optional<UpdateInfo>> read(const char* text) {
  return readManifest(nlohmann::json::parse(text), "0.5.0", "linux-x86_64");
}

TEST(ReadManifestTest, NewerReleaseForThisPlatform) {
  auto info = read(R"({"version":"0.6.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z",
      "platforms":{"windows-x86_64":{"url":"https://w","signature":"w"},
                   "linux-x86_64":{"url":"https://l/vorn","signature":"c2ln"}}})");
  // The outer check is for a readable manifest, the inner one for an offer being present.
  ASSERT_TRUE(info && *info);
  EXPECT_EQ((*info)->version, "0.6.0");
  EXPECT_EQ((*info)->notes, "Fixes");
  EXPECT_EQ((*info)->url, "https://l/vorn");
  EXPECT_EQ((*info)->signatureB64, "c2ln");
  // Comparing dumped text also fixes the key order; url and signature stay out of the output, and
  // managed is the argument passed in.
  EXPECT_EQ((*info)->toJson(false).dump(), R"({"version":"0.6.0","notes":"Fixes","managed":false})");
}

TEST(ReadManifestTest, NotesAbsentOrNullGiveNull) {
  for (const char* text :
       {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"1.0.0","notes":null,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})"}) {
    auto info = read(text);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((*info)->toJson(true).dump(), R"({"version":"1.0.0","notes":null,"managed":true})");
  }
}

TEST(ReadManifestTest, NotNewerIsNoUpdateEvenWithoutThisPlatform) {
  // Each version ranks at or below 0.5.0, since a release candidate ranks below its release, so no
  // update results even with platforms empty or absent.
  for (const char* text : {R"({"version":"0.5.0","platforms":{}})", R"({"version":"0.5.0-rc.9","platforms":{}})",
                           R"({"version":"0.4.99"})"}) {
    auto info = read(text);
    ASSERT_TRUE(info) << text;
    EXPECT_FALSE(*info) << text;
  }
}

TEST(ReadManifestTest, UnreadableManifestsAreErrors) {
  // Unlike the cases above, once the version is newer a missing entry for this platform is an
  // error, as is a wrong type anywhere.
  for (const char* text : {
           R"([])",
           R"({"notes":"x"})",
           R"({"version":6})",
           R"({"version":"six"})",
           R"({"version":"0.6.0"})",
           R"({"version":"0.6.0","platforms":[]})",
           R"({"version":"0.6.0","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})",
           R"({"version":"0.6.0","platforms":{"linux-x86_64":"u"}})",
           R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"u"}}})",
           R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"u","signature":1}}})",
           R"({"version":"0.6.0","pub_date":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       }) {
    auto info = read(text);
    ASSERT_FALSE(info) << text;
    EXPECT_EQ(info.error().code(), "INTERNAL_ERROR");
  }
}

}  // namespace
}  // namespace vorn
