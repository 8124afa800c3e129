/*
 * Builds AppError values through named factories and maps each kind to the code and message the UI
 * receives. Every factory goes through the private constructor, so only api sets apiCode_ and
 * status_, and only undelivered sets count_. transport, fromSqlite and fromJson are thin wrappers
 * that produce the Network, Storage and Other kinds. code() and message() each switch on the kind,
 * and toJson pairs their results, code first.
 */
#include "core/base/app_error.h"

#include <fmt/format.h>

namespace vorn {

// The arguments reach the constructor in a different order: message goes to text_ and code goes to
// apiCode_, which code() returns for Api errors.
AppError AppError::api(std::string code, std::string message, std::uint16_t status) {
  return AppError(ErrorKind::Api, std::move(message), std::move(code), status);
}
AppError AppError::network(std::string text) { return AppError(ErrorKind::Network, std::move(text)); }
AppError AppError::deviceBlocked() { return AppError(ErrorKind::DeviceBlocked, {}); }
AppError AppError::notConfigured() { return AppError(ErrorKind::NotConfigured, {}); }
AppError AppError::invalidState(std::string text) { return AppError(ErrorKind::InvalidState, std::move(text)); }
AppError AppError::storage(std::string text) { return AppError(ErrorKind::Storage, std::move(text)); }
AppError AppError::keychain(std::string text) { return AppError(ErrorKind::Keychain, std::move(text)); }
AppError AppError::other(std::string text) { return AppError(ErrorKind::Other, std::move(text)); }
AppError AppError::undelivered(std::int64_t records) { return AppError(ErrorKind::Undelivered, {}, {}, 0, records); }

AppError AppError::transport(std::string_view description, const std::vector<std::string>& causes) {
  std::string text(description);
  // Empty causes are skipped so that no bare ": " appears. With description "connect failed" and
  // causes {"", "timeout"}, the text is "connect failed: timeout", and message() shows it as
  // "Network unavailable: connect failed: timeout".
  for (const auto& cause : causes) {
    if (cause.empty()) continue;
    text += ": ";
    text += cause;
  }
  return network(std::move(text));
}

AppError AppError::fromSqlite(std::string_view description) { return storage(std::string(description)); }

AppError AppError::fromJson(const nlohmann::json::exception& e) { return other(e.what()); }

std::string AppError::code() const {
  switch (kind_) {
    case ErrorKind::Api: return apiCode_;
    case ErrorKind::Network: return "NETWORK_ERROR";
    case ErrorKind::DeviceBlocked: return "DEVICE_BLOCKED";
    case ErrorKind::NotConfigured: return "NOT_CONFIGURED";
    case ErrorKind::InvalidState: return "INVALID_STATE";
    case ErrorKind::Storage: return "STORAGE_ERROR";
    case ErrorKind::Keychain: return "KEYCHAIN_ERROR";
    case ErrorKind::Other: return "INTERNAL_ERROR";
    case ErrorKind::Undelivered: return "UNDELIVERED";
  }
  // Reached only for a value outside the enumerators, such as one made by casting an integer; it
  // falls back to the Other kind's code.
  return "INTERNAL_ERROR";
}

std::string AppError::message() const {
  switch (kind_) {
    case ErrorKind::Api: return text_;
    case ErrorKind::Network: return fmt::format("Network unavailable: {}", text_);
    case ErrorKind::DeviceBlocked: return "This device is blocked from tracking";
    case ErrorKind::NotConfigured: return "Not signed in on this device";
    case ErrorKind::InvalidState: return text_;
    case ErrorKind::Storage: return fmt::format("Local storage error: {}", text_);
    case ErrorKind::Keychain: return fmt::format("Secure storage error: {}", text_);
    case ErrorKind::Other: return text_;
    case ErrorKind::Undelivered:
      // The singular wording is used only for exactly one record; 0 and negative counts take the
      // plural form.
      return count_ == 1 ? std::string("1 record has not reached the server yet")
                         : fmt::format("{} records have not reached the server yet", count_);
  }
  return text_;
}

nlohmann::ordered_json AppError::toJson() const {
  nlohmann::ordered_json j;
  j["code"] = code();
  j["message"] = message();
  return j;
}

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Api: return "Api";
    case ErrorKind::Network: return "Network";
    case ErrorKind::DeviceBlocked: return "DeviceBlocked";
    case ErrorKind::NotConfigured: return "NotConfigured";
    case ErrorKind::InvalidState: return "InvalidState";
    case ErrorKind::Storage: return "Storage";
    case ErrorKind::Keychain: return "Keychain";
    case ErrorKind::Other: return "Other";
    case ErrorKind::Undelivered: return "Undelivered";
  }
  return "Other";
}

}  // namespace vorn
