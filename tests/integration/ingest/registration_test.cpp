// Device registration against a scripted backend: the key, the request, what is stored.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/ingest/device_key.h"
#include "core/ingest/registration.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_random.h"
#include "tests/integration/ingest/fake_sync_target.h"
#include "tests/integration/ingest/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using vorn::testing::dataReply;
using vorn::testing::errorReply;
using vorn::testing::FakeSyncTarget;
using vorn::testing::ScriptedServer;

// Reply the scripted server sends on success. Its policy sets only screenshotsPerBlock, so the
// stored policy shows defaults filling every other field.
const nlohmann::json kRegistration = {
    {"deviceId", "dev-9"}, {"companyId", "co-1"}, {"memberId", "mem-3"}, {"policy", {{"screenshotsPerBlock", 2}}}};
// Path registerDevice posts to for company co-1, which is registerWith's default companyId.
constexpr const char* kPath = "/api/v1/companies/co-1/devices/register";

class RegistrationTest : public ::testing::Test {
 protected:
  // Each test gets a fresh Store in its own temporary directory. The fake target wraps that same
  // Store, so the tests can read what registration wrote.
  void SetUp() override {
    auto opened = Store::open(dir_.path());
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
    target_ = std::make_unique<FakeSyncTarget>(*store_);
  }

  // Registers with a fixed user token and display name. The wake callback only counts its calls in
  // wakes_, so tests can check how often registration invoked it.
  Status registerWith(const std::string& apiUrl, const std::string& companyId = "co-1") {
    return registerDevice(
        RegistrationArgs{apiUrl, "user-token", companyId, "Dev laptop"}, credentials_, *target_, [this] { ++wakes_; },
        ClientSettings{}, random_);
  }

  vorn::testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<FakeSyncTarget> target_;
  fake::FakeCredentialStore credentials_;
  fake::FakeRandom random_;
  ScriptedServer server_;
  int wakes_ = 0;
};

TEST_F(RegistrationTest, FirstRegistrationCreatesKeyStoresConfigAndPolicy) {
  server_.on("POST", kPath, dataReply(kRegistration, 201));
  // The reply uses status 201, which must be accepted as success.
  ASSERT_TRUE(registerWith(server_.url() + "//"));

  const auto key = credentials_.peek(kCredentialService, kCredentialUser);
  ASSERT_TRUE(key);
  // The generated key is 43 characters drawn from letters, digits, '_' and '-'.
  EXPECT_THAT(*key, MatchesRegex("[A-Za-z0-9_-]{43}"));

  // at(0) throws if no request reached the path, so the test fails instead of reading past the
  // end.
  const auto request = server_.requestsTo(kPath).at(0);
  EXPECT_EQ(request.header("authorization"), "Bearer user-token");
  // The request carries only the user's bearer token; the device id first arrives in the reply.
  EXPECT_FALSE(request.hasHeader("x-device-id"));
  EXPECT_EQ(request.header("User-Agent"), "VornDesktop/0.1.0");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body, (nlohmann::json{{"deviceKey", *key},
                                  {"displayName", "Dev laptop"},
                                  {"platform", "linux"},
                                  {"osVersion", "linux"},
                                  {"appVersion", "0.1.0"}}));

  // "config" keeps apiUrl as given; the request went to the URL without trailing slashes.
  EXPECT_EQ(store_->kv_get("config")->value(),
            R"({"apiUrl":")" + server_.url() + R"(//","deviceId":"dev-9","companyId":"co-1","memberId":"mem-3"})");
  // The stored policy is the reply's screenshotsPerBlock merged over the defaults, serialized in a
  // fixed field order.
  EXPECT_EQ(store_->kv_get("policy")->value(),
            R"({"trackingEnabled":true,"idleThresholdMinutes":5,"idleHandling":"prompt","screenshotsPerBlock":2,)"
            R"("screenshotMemberSelfView":true,"appTrackingEnabled":true,"manualTimeAllowed":true})");

  EXPECT_EQ(target_->registrations, 1);
  EXPECT_EQ(target_->deviceKey, key);
  EXPECT_EQ(target_->config->deviceId, "dev-9");
  EXPECT_EQ(target_->policy.screenshotsPerBlock, 2u);
  // One state push and one wake per successful registration.
  EXPECT_EQ(target_->pushes, 1);
  EXPECT_EQ(wakes_, 1);

  // The key lives only in the credential store, never in the database file.
  std::ifstream file(store_->file(), std::ios::binary);
  // The whole database file is read as raw bytes, so the key is searched for anywhere in it.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(bytes, Not(HasSubstr(*key)));
}

// The key is created once and reused, and deleting it makes the next registration generate a new
// one.
TEST_F(RegistrationTest, LaterRegistrationsPresentTheSameKeyUntilDeleted) {
  server_.on("POST", kPath, dataReply(kRegistration));
  ASSERT_TRUE(registerWith(server_.url()));
  ASSERT_TRUE(registerWith(server_.url()));
  const auto requests = server_.requestsTo(kPath);
  ASSERT_EQ(requests.size(), 2u);
  const auto first = nlohmann::json::parse(requests[0].body)["deviceKey"];
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["deviceKey"], first);

  ASSERT_TRUE(delete_device_key(credentials_));
  ASSERT_TRUE(delete_device_key(credentials_));  // already gone: still fine
  ASSERT_TRUE(registerWith(server_.url()));
  // The third request, at index 2, must carry a freshly generated key.
  EXPECT_NE(nlohmann::json::parse(server_.requestsTo(kPath).at(2).body)["deviceKey"], first);
}

TEST_F(RegistrationTest, OverlappingFirstRegistrationsShareOneKey) {
  server_.on("POST", kPath, dataReply(kRegistration));
  // The first registration waits inside its key lookup while the second one starts.
  credentials_.getGate().close();
  Status first = ok();
  Status second = ok();
  std::thread a([&] { first = registerWith(server_.url()); });
  // Thread a must be held in its lookup before b starts, so that the two registrations really
  // overlap.
  ASSERT_TRUE(credentials_.getGate().waitForArrivals(1, std::chrono::seconds(30)));
  std::thread b([&] { second = registerWith(server_.url()); });
  // Had the second one looked up the key too, neither would have found one.
  EXPECT_FALSE(credentials_.getGate().waitForArrivals(2, std::chrono::milliseconds(300)));
  credentials_.getGate().open();
  a.join();
  b.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);

  const auto requests = server_.requestsTo(kPath);
  ASSERT_EQ(requests.size(), 2u);
  const auto key = credentials_.peek(kCredentialService, kCredentialUser);
  ASSERT_TRUE(key);
  for (const auto& request : requests) EXPECT_EQ(nlohmann::json::parse(request.body)["deviceKey"], *key);
  // A single set call shows that only one key was ever written, and both requests carried it.
  EXPECT_EQ(credentials_.setCalls(), 1);
  EXPECT_EQ(target_->deviceKey, key);
}

// One queued screenshot with real files shows that only a successful registration empties the
// queue and deletes the files.
TEST_F(RegistrationTest, RegistrationStartsFromAnEmptyScreenshotQueue) {
  const auto image = dir_ / "old.jpg";
  const auto thumb = dir_ / "old_thumb.jpg";
  std::ofstream(image) << "x";
  std::ofstream(thumb) << "x";
  store_->insert_screenshots({PendingScreenshot{"e-1", "s-old", "2025-01-01T00:00:00+00:00", 0, 1, 1, std::nullopt,
                                                image.string(), thumb.string(), std::nullopt, 0}});
  server_.on("POST", kPath, errorReply(401, "AUTH_REQUIRED", "sign in"));
  ASSERT_FALSE(registerWith(server_.url()));
  EXPECT_EQ(store_->screenshot_count().value(), 1) << "a failed registration leaves the queue alone";

  server_.on("POST", kPath, dataReply(kRegistration));
  ASSERT_TRUE(registerWith(server_.url()));
  EXPECT_EQ(store_->screenshot_count().value(), 0);
  EXPECT_FALSE(std::filesystem::exists(image));
  EXPECT_FALSE(std::filesystem::exists(thumb));
}

// Table of failing replies: an API error, a success reply without a policy, and a block. Each must
// fail with the listed kind and code.
TEST_F(RegistrationTest, FailuresStoreNothingAndKeepTheKey) {
  struct Case {
    const char* name;
    vorn::testing::Reply reply;
    ErrorKind kind;
    std::string code;
  };
  nlohmann::json noPolicy = kRegistration;
  noPolicy.erase("policy");
  const std::vector<Case> cases = {
      {"401", errorReply(401, "INVALID_TOKEN", "Token expired"), ErrorKind::Api, "INVALID_TOKEN"},
      {"no policy", dataReply(noPolicy), ErrorKind::Other, "INTERNAL_ERROR"},
      {"blocked", errorReply(403, "DEVICE_BLOCKED", "x"), ErrorKind::DeviceBlocked, "DEVICE_BLOCKED"},
  };
  // Taken from the first case; every later case must find the same key, so these failures neither
  // replace nor delete it.
  std::optional<std::string> key;
  for (const auto& c : cases) {
    server_.on("POST", kPath, c.reply);
    auto result = registerWith(server_.url());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_EQ(result.error().code(), c.code) << c.name;
    // kv_get itself succeeds, but holds no value for config or policy after any failure.
    EXPECT_FALSE(store_->kv_get("config")->has_value()) << c.name;
    EXPECT_FALSE(store_->kv_get("policy")->has_value()) << c.name;
    if (!key) key = credentials_.peek(kCredentialService, kCredentialUser);
    EXPECT_EQ(credentials_.peek(kCredentialService, kCredentialUser), key) << c.name;
  }
  // None of the failures reached applyRegistration or the wake callback.
  EXPECT_EQ(target_->registrations, 0);
  EXPECT_EQ(wakes_, 0);
}

// A failing credential store ends registration with KEYCHAIN_ERROR before any request reaches the
// server.
TEST_F(RegistrationTest, KeychainFailureSendsNothing) {
  credentials_.failNext(AppError::keychain("Couldn't access platform secure storage: no bus"));
  auto result = registerWith(server_.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "KEYCHAIN_ERROR");
  EXPECT_TRUE(server_.requests().empty());
}

// A plain-http URL to a remote host is refused as a network error, and the error message does not
// echo the token.
TEST_F(RegistrationTest, TokenIsNotSentOverPlainHttpToAnotherHost) {
  auto result = registerWith("http://vorn.example.invalid");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Network);
  EXPECT_THAT(result.error().message(), Not(HasSubstr("user-token")));
}

// The company id is percent-encoded, including '.', '/', '?' and '=', so it cannot add path
// segments or a query; for example, "../../admin?x=1" becomes %2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1. A
// trailing slash on the base URL is not doubled.
TEST_F(RegistrationTest, CompanyIdStaysOnePathSegment) {
  EXPECT_EQ(registrationUrl("https://api.example.com/", "co-1"),
            "https://api.example.com/api/v1/companies/co-1/devices/register");
  EXPECT_EQ(registrationUrl("https://api.example.com", "../../admin?x=1"),
            "https://api.example.com/api/v1/companies/%2E%2E%2F%2E%2E%2Fadmin%3Fx%3D1/devices/register");
}

}  // namespace
}  // namespace vorn
