#include "shell/login_choice.h"

#include <fmt/format.h>

namespace vorn::shell {

Result<bool> StoredLoginChoice::enabled() {
  ASSIGN_OR_RETURN(const auto stored, store_.kv_get(kKey));
  if (!stored) return choiceWhenUnset();
  if (*stored == "true") return true;
  if (*stored == "false") return false;
  return fail(AppError::storage(fmt::format("the stored {} is neither true nor false: {}", kKey, *stored)));
}

Status StoredLoginChoice::set(bool enabled) {
  // What was in force before, to put the entry back if the choice cannot be kept.
  const Result<bool> before = this->enabled();
  RETURN_IF_ERROR(follow(enabled));
  if (Status kept = store_.kv_put(kKey, enabled ? "true" : "false"); !kept) {
    if (before) (void)follow(*before);
    return kept;
  }
  return ok();
}

Status StoredLoginChoice::apply() {
  ASSIGN_OR_RETURN(const bool on, enabled());
  return follow(on);
}

}  // namespace vorn::shell
