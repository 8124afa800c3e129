// The libsecret credential store against a real Secret Service (run through
// run_in_keyring.sh), checked from outside with secret-tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ingest/device_key.h"
#include "platform/linux/secret_credential_store.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a shell command and returns what it printed on standard output.
std::string run(const std::string& command) {
  // Whatever the command writes to standard output is collected, and its standard error is not. If
  // popen fails, this returns an empty string, which looks the same as a command that printed
  // nothing.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // The command's exit status is thrown away. Callers only compare the text it printed.
  pclose(pipe);
  return out;
}

TEST(SecretCredentialStore, DeviceKeyIsVisibleToSecretTool) {
  SecretCredentialStore store;
  // Deleting first means the test starts with no key, whatever an earlier run left in the keyring.
  ASSERT_TRUE(delete_device_key(store));
  EXPECT_EQ(get_device_key(store).value(), std::nullopt);

  auto key = ensure_device_key(store);
  ASSERT_TRUE(key) << key.error().message();
  // The key is 43 characters from the URL-safe Base64 alphabet.
  EXPECT_THAT(*key, ::testing::MatchesRegex("[A-Za-z0-9_-]{43}"));
  // The comparison is exact, so secret-tool must print the stored secret with nothing added.
  EXPECT_EQ(run("secret-tool lookup service app.vorn.desktop username device-key"), *key);
  EXPECT_EQ(get_device_key(store).value(), *key);
  // When a key already exists, ensure_device_key returns it rather than making a new one.
  EXPECT_EQ(ensure_device_key(store).value(), *key);

  // set overwrites the same entry that secret-tool looks up by service and username.
  ASSERT_TRUE(store.set(kCredentialService, kCredentialUser, "replaced"));
  EXPECT_EQ(run("secret-tool lookup service app.vorn.desktop username device-key"), "replaced");

  // remove reports whether an entry was deleted: true the first time, false once nothing is left.
  EXPECT_EQ(store.remove(kCredentialService, kCredentialUser).value(), true);
  EXPECT_EQ(store.remove(kCredentialService, kCredentialUser).value(), false);
  EXPECT_EQ(get_device_key(store).value(), std::nullopt);
  EXPECT_EQ(run("secret-tool lookup service app.vorn.desktop username device-key"), "");
}

TEST(SecretCredentialStore, FindsEntriesStoredByOtherTools) {
  SecretCredentialStore store;
  // These entries use the service vorn.test so they never touch the device key.
  run("printf 'from-tool' | secret-tool store --label=t service vorn.test username plain");
  EXPECT_EQ(store.get("vorn.test", "plain").value(), "from-tool");
}

TEST(SecretCredentialStore, NonUtf8SecretIsAnError) {
  SecretCredentialStore store;
  // The octal escapes give the bytes 0xFF and 0xFE, which are not valid UTF-8.
  run("printf '\\377\\376' | secret-tool store --label=t service vorn.test username binary");
  auto r = store.get("vorn.test", "binary");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "KEYCHAIN_ERROR");
  EXPECT_EQ(r.error().message(), "Secure storage error: Data is not UTF-8 encoded");
}

TEST(SecretCredentialStore, SeveralMatchesAreAnError) {
  SecretCredentialStore store;
  // The differing extra attribute makes secret-tool keep two separate items. A lookup by service
  // and username alone therefore matches both.
  run("printf one | secret-tool store --label=a service vorn.test username twice extra 1");
  run("printf two | secret-tool store --label=b service vorn.test username twice extra 2");
  auto r = store.get("vorn.test", "twice");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("Secure storage error: Entry is matched by 2 credentials: "));
}

TEST(NoSecretService, FailsAsUnreachable) {
  // This test is skipped unless the variable is set, because it needs a process with no reachable
  // session bus.
  if (!std::getenv("VORN_NO_SECRET_SERVICE")) GTEST_SKIP() << "needs a process without a session bus";
  SecretCredentialStore store;
  auto r = get_device_key(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Keychain);
  EXPECT_THAT(r.error().message(), StartsWith("Secure storage error: Couldn't access platform secure storage: "));
  auto s = store.set(kCredentialService, kCredentialUser, "x");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), HasSubstr("Couldn't access platform secure storage"));
}

}  // namespace
}  // namespace vorn
