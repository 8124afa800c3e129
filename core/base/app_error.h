#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn {

enum class ErrorKind {
  Api,
  Network,
  DeviceBlocked,
  NotConfigured,
  InvalidState,
  Storage,
  Keychain,
  Other,
  Undelivered
};

// The core's one error type. Each kind has a fixed code; the message is the kind's text
// with the carried text in its placeholder. Api errors carry the server's code, message and
// HTTP status; the status steers the sync loop and never reaches the UI. Undelivered carries
// the number of records a sign-out would throw away.
class AppError {
 public:
  static AppError api(std::string code, std::string message, std::uint16_t status);
  static AppError network(std::string text);
  static AppError deviceBlocked();
  static AppError notConfigured();
  static AppError invalidState(std::string text);
  static AppError storage(std::string text);
  static AppError keychain(std::string text);
  static AppError other(std::string text);
  static AppError undelivered(std::int64_t records);

  // A request that got no answer: the failure's description followed by each cause after ": ".
  static AppError transport(std::string_view description, const std::vector<std::string>& causes = {});
  // A database failure, carrying the database's own description.
  static AppError fromSqlite(std::string_view description);
  // A JSON encoding or decoding failure, carrying the reader's description.
  static AppError fromJson(const nlohmann::json::exception& e);

  ErrorKind kind() const { return kind_; }
  std::string code() const;
  std::string message() const;
  // The text carried by the kind (the server's message for Api).
  const std::string& text() const { return text_; }
  std::uint16_t status() const { return status_; }
  // The count carried by Undelivered; 0 for every other kind.
  std::int64_t count() const { return count_; }

  // The error object the UI receives: {"code", "message"} in that order.
  nlohmann::ordered_json toJson() const;

  bool operator==(const AppError& other) const = default;

 private:
  AppError(ErrorKind kind, std::string text, std::string code = {}, std::uint16_t status = 0, std::int64_t count = 0)
      : kind_(kind), text_(std::move(text)), apiCode_(std::move(code)), status_(status), count_(count) {}

  ErrorKind kind_;
  std::string text_;
  std::string apiCode_;
  std::uint16_t status_;
  std::int64_t count_;
};

const char* kindName(ErrorKind kind);

}  // namespace vorn
