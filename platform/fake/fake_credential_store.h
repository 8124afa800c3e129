#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/fake/fake_gate.h"
#include "platform/platform.h"

namespace vorn::fake {

// Credentials in memory. `failNext` makes the next call of any operation fail with the given
// Keychain error, for tests of the failure paths.
class FakeCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override;
  Status set(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

  void failNext(AppError error);
  // Counts of calls made, for tests that check nothing was touched.
  int setCalls() const;
  std::optional<std::string> peek(std::string_view service, std::string_view user) const;
  // Every get passes this gate before it looks.
  Gate& getGate() { return getGate_; }

 private:
  std::optional<AppError> takeFailure();

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<AppError> failure_;
  int setCalls_ = 0;
  Gate getGate_;
};

}  // namespace vorn::fake
