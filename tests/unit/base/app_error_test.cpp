/*
 * Checks that each AppError factory yields the expected kind, code and message and serialises to a
 * two-member JSON object, and that the conversion helpers from transport, SQLite, JSON parsing and
 * dumping give the expected errors. It also checks that the Result macros return early with the
 * first failure. Each case is a row in a table, checked in a loop under a trace that names its
 * code.
 */
#include "core/base/app_error.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "core/base/result.h"

namespace vorn {
namespace {

// One table row: the built error and the kind, code and message it must report.
struct Case {
  AppError error;
  ErrorKind kind;
  const char* code;
  const char* message;
};

// Covers each factory once; undelivered appears twice because its message switches between
// "records" and "record" depending on the count (5 versus 1).
TEST(AppError, KindsCodesAndMessages) {
  const Case cases[] = {
      {AppError::api("TIMER_CONFLICT", "Another timer is open", 409), ErrorKind::Api, "TIMER_CONFLICT",
       "Another timer is open"},
      {AppError::api("HTTP_ERROR", "Request failed", 500), ErrorKind::Api, "HTTP_ERROR", "Request failed"},
      {AppError::network("connection refused"), ErrorKind::Network, "NETWORK_ERROR",
       "Network unavailable: connection refused"},
      {AppError::deviceBlocked(), ErrorKind::DeviceBlocked, "DEVICE_BLOCKED", "This device is blocked from tracking"},
      {AppError::notConfigured(), ErrorKind::NotConfigured, "NOT_CONFIGURED", "Not signed in on this device"},
      {AppError::invalidState("No timer running"), ErrorKind::InvalidState, "INVALID_STATE", "No timer running"},
      {AppError::storage("disk I/O error"), ErrorKind::Storage, "STORAGE_ERROR", "Local storage error: disk I/O error"},
      {AppError::keychain("No matching entry found in secure storage"), ErrorKind::Keychain, "KEYCHAIN_ERROR",
       "Secure storage error: No matching entry found in secure storage"},
      {AppError::other("Only web links can be opened"), ErrorKind::Other, "INTERNAL_ERROR",
       "Only web links can be opened"},
      {AppError::undelivered(5), ErrorKind::Undelivered, "UNDELIVERED", "5 records have not reached the server yet"},
      {AppError::undelivered(1), ErrorKind::Undelivered, "UNDELIVERED", "1 record has not reached the server yet"},
  };
  for (const auto& c : cases) {
    // Names the failing row by its code, since several rows would otherwise print identical
    // expectation messages.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    // The error object has exactly code then message; the Api status never shows.
    EXPECT_EQ(c.error.toJson().dump(), nlohmann::ordered_json({{"code", c.code}, {"message", c.message}}).dump());
  }
}

// The status 429 stays readable through status() even though toJson still has only its two
// members.
TEST(AppError, ApiKeepsStatusForTheSyncLoop) {
  const auto e = AppError::api("RATE_LIMITED", "Slow down", 429);
  EXPECT_EQ(e.status(), 429);
  EXPECT_EQ(e.toJson().size(), 2u);
}

TEST(AppError, Conversions) {
  // The details list joins the message with ": " and the empty middle entry is skipped, so only
  // two details follow the message.
  EXPECT_EQ(AppError::transport("Couldn't connect to server", {"Connection refused", "", "os error 111"}).message(),
            "Network unavailable: Couldn't connect to server: Connection refused: os error 111");
  // A SQLite error text becomes a Storage error whose message is prefixed, just as
  // AppError::storage does.
  const auto db = AppError::fromSqlite("UNIQUE constraint failed: outbox.sequence_no");
  EXPECT_EQ(db.code(), "STORAGE_ERROR");
  EXPECT_EQ(db.message(), "Local storage error: UNIQUE constraint failed: outbox.sequence_no");

  // Truncated JSON fails to parse, and the parser's own text (containing "parse error") is carried
  // in an Other error.
  auto parsed = parseJson("{\"a\":");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), ErrorKind::Other);
  EXPECT_NE(parsed.error().message().find("parse error"), std::string::npos);

  // A string holding bytes that are not valid UTF-8 cannot be dumped, so dumpCompact fails with
  // INTERNAL_ERROR.
  nlohmann::ordered_json bad = std::string("\xff\xfe");
  auto dumped = dumpCompact(bad);
  ASSERT_FALSE(dumped);
  EXPECT_EQ(dumped.error().code(), "INTERNAL_ERROR");
}

// Fails on odd input, so it gives the macros a failure they can propagate.
Result<int> half(int v) {
  if (v % 2) return fail(AppError::invalidState("odd"));
  return v / 2;
}

// For 12: half gives 6, then 3. For 6: half gives 3, and half(3) fails with "odd", which is
// returned without reaching `return q`.
Result<int> quarter(int v) {
  ASSIGN_OR_RETURN(int h, half(v));
  ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

// Keeps only success or failure; the halved value is thrown away.
Status checkEven(int v) {
  RETURN_IF_ERROR(half(v));
  return ok();
}

TEST(Result, MacrosPropagateTheFirstError) {
  EXPECT_EQ(quarter(12).value(), 3);
  EXPECT_EQ(quarter(6).error().message(), "odd");
  EXPECT_TRUE(checkEven(4));
  EXPECT_FALSE(checkEven(5));
}

}  // namespace
}  // namespace vorn
