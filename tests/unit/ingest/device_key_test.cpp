#include <gtest/gtest.h>

#include "core/ingest/device_key.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_random.h"

namespace vorn {
namespace {

std::string b64(std::string_view s) {
  return base64UrlNoPad(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(DeviceKey, UrlSafeBase64WithoutPadding) {
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg");
  EXPECT_EQ(b64("fo"), "Zm8");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("foob"), "Zm9vYg");
  EXPECT_EQ(b64("\xfb\xff\xbf"), "-_-_");

  fake::FakeRandom random;
  const auto key = makeDeviceKey(random);
  // 32 random bytes in the URL-safe alphabet. Checked by hand: gtest's regex on Windows has no
  // character classes or counts.
  EXPECT_EQ(key.size(), 43u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << key;
}

TEST(DeviceKey, EnsureCreatesOnceAndDeleteForgets) {
  fake::FakeCredentialStore store;
  fake::FakeRandom random;
  EXPECT_EQ(get_device_key(store).value(), std::nullopt);

  auto first = ensure_device_key(store, random);
  ASSERT_TRUE(first);
  EXPECT_EQ(store.peek("app.vorn.desktop", "device-key"), *first);
  EXPECT_EQ(ensure_device_key(store, random).value(), *first);
  EXPECT_EQ(store.setCalls(), 1);

  ASSERT_TRUE(delete_device_key(store));
  ASSERT_TRUE(delete_device_key(store));
  EXPECT_EQ(get_device_key(store).value(), std::nullopt);
  EXPECT_NE(ensure_device_key(store, random).value(), *first);
}

TEST(DeviceKey, StoreFailuresAreReturned) {
  fake::FakeCredentialStore store;
  fake::FakeRandom random;
  store.failNext(AppError::keychain("Couldn't access platform secure storage: gone"));
  auto r = ensure_device_key(store, random);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Secure storage error: Couldn't access platform secure storage: gone");
  EXPECT_EQ(store.setCalls(), 0);

  store.failNext(AppError::keychain("Platform secure storage failure: x"));
  EXPECT_FALSE(delete_device_key(store));
}

}  // namespace
}  // namespace vorn
