/*
 * Keeps credentials in memory, keyed by (service, user) pairs under one mutex. An error armed by
 * failNext is used up by the first get, set or remove that follows, so one call fails and later
 * calls behave normally. set counts calls even when it fails. peek neither uses up an armed error
 * nor passes the gate.
 */
#include "platform/fake/fake_credential_store.h"

namespace vorn::fake {

std::optional<AppError> FakeCredentialStore::takeFailure() {
  // Moving the error out and then resetting leaves failure_ empty, so an armed error is returned
  // once.
  auto f = std::move(failure_);
  failure_.reset();
  return f;
}

Result<std::optional<std::string>> FakeCredentialStore::get(std::string_view service, std::string_view user) {
  // The gate is passed before the mutex is taken, so a get held at a closed gate does not block
  // the other operations.
  getGate_.pass();
  std::lock_guard lock(mutex_);
  if (auto f = takeFailure()) return fail(*f);
  auto it = entries_.find({std::string(service), std::string(user)});
  // A missing entry is a success with no value, not an error.
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status FakeCredentialStore::set(std::string_view service, std::string_view user, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++setCalls_;
  if (auto f = takeFailure()) return fail(*f);
  entries_[{std::string(service), std::string(user)}] = std::string(secret);
  return ok();
}

Result<bool> FakeCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  if (auto f = takeFailure()) return fail(*f);
  // True only when there was an entry to erase.
  return entries_.erase({std::string(service), std::string(user)}) > 0;
}

void FakeCredentialStore::failNext(AppError error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

int FakeCredentialStore::setCalls() const {
  std::lock_guard lock(mutex_);
  return setCalls_;
}

std::optional<std::string> FakeCredentialStore::peek(std::string_view service, std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(user)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vorn::fake
