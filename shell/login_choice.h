#pragma once

#include "commands/commands.h"
#include "core/store/store.h"

namespace vorn::shell {

// "Start Vorn when I log in" as every desktop keeps it: the choice in the store (key
// "startAtLogin"), and a login entry of the desktop's own kind (follow) that matches it.
//
// Threading: event loop only (commands and start-up).
class StoredLoginChoice : public StartAtLoginSetting {
 public:
  static constexpr const char* kKey = "startAtLogin";

  Result<bool> enabled() override;
  Status set(bool enabled) override;
  // At start-up: makes the entry match the choice.
  Status apply();

 protected:
  explicit StoredLoginChoice(Store& store) : store_(store) {}
  // The choice while the user has made none.
  virtual bool choiceWhenUnset() { return true; }
  // Makes the desktop's login entry match `enabled`.
  virtual Status follow(bool enabled) = 0;

 private:
  Store& store_;
};

}  // namespace vorn::shell
