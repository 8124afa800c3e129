/*
 * Checks which update addresses the updater accepts, and how it reacts to bad or built-in
 * settings. Each URL goes through parseUrl and then isAllowedUpdateAddress. A manifest URL set on
 * the config is checked when Updater::create builds the updater, which returns an error in place
 * of an updater.
 */
#include <gtest/gtest.h>

#include "core/update/http.h"
#include "core/update/updater.h"

namespace vorn::update {
namespace {

TEST(UpdateAddressTest, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://project.storage.example.com/storage/v1/object/public/downloads/latest/latest.json", true},
      {"HTTPS://example.com/x", true},
      {"http://127.0.0.1:5000/latest.json", true},
      {"http://127.8.9.10/latest.json", true},
      {"http://localhost:5000/latest.json", true},
      {"http://LocalHost/latest.json", true},
      {"http://[::1]:5000/latest.json", true},
      {"http://example.com/latest.json", false},
      {"http://128.0.0.1/latest.json", false},
      {"http://127.0.0.1.example.com/latest.json", false},
      {"http://localhost.example.com/latest.json", false},
      {"http://[::2]/latest.json", false},
      {"ftp://127.0.0.1/latest.json", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto parts = parseUrl(c.url);
    // A URL that fails to parse counts as refused, so each refused case passes whether the parser
    // or the address rule turns it down.
    EXPECT_EQ(parts && isAllowedUpdateAddress(*parts), c.allowed) << c.url;
  }
}

TEST(UpdateAddressTest, BadManifestAddressesFailToBuildTheUpdater) {
  for (const char* url : {"", "not a url", "https://", "://x"}) {
    UpdaterConfig config = builtInUpdaterConfig();
    config.manifestUrl = url;
    auto updater = Updater::create(config);
    ASSERT_FALSE(updater) << url;
    EXPECT_EQ(updater.error().code(), "INTERNAL_ERROR");
    // rfind with a start of 0 can only match at position 0, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(updater.error().message().rfind("Bad update URL: ", 0), 0u) << updater.error().message();
  }
}

TEST(UpdateAddressTest, BuiltInSettings) {
  // Test builds trust the key pair made in their build folder.
  UpdaterConfig config = builtInUpdaterConfig();
  EXPECT_TRUE(config.selfUpdate);
  EXPECT_EQ(config.currentVersion, "0.5.0");
  EXPECT_EQ(config.platform, "linux-x86_64");
  EXPECT_EQ(config.trustedKey.size(), 152u);
  EXPECT_NE(config.manifestUrl.find("/storage/v1/object/public/downloads/latest/latest.json"), std::string::npos);
  EXPECT_TRUE(Updater::create(config));

  config.trustedKey = "dW50cnVzdGVkIGNvbW1lbnQ6IGtleQo=";  // a comment line and no key
  // Only the key differs from settings that just built an updater, so this refusal comes from the
  // key alone.
  auto updater = Updater::create(config);
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().code(), "INTERNAL_ERROR");
}

}  // namespace
}  // namespace vorn::update
