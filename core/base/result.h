#pragma once

#include <tl/expected.hpp>

#include "core/base/app_error.h"

namespace vorn {

// Every fallible core operation returns a Result: the value, or the AppError that stopped it.
// A thin subclass of tl::expected so that a dropped Result is a compile error.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, AppError> {
 public:
  using Base = tl::expected<T, AppError>;
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

using Status = Result<void>;

inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected<AppError>(std::move(error)); }

inline Status ok() { return {}; }

}  // namespace vorn

#define VORN_CONCAT_INNER(a, b) a##b
#define VORN_CONCAT(a, b) VORN_CONCAT_INNER(a, b)

// Returns the error of a Result-typed expression from the enclosing function.
#define RETURN_IF_ERROR(expr)                                         \
  do {                                                                \
    auto&& vorn_status_ = (expr);                                     \
    if (!vorn_status_) return ::tl::unexpected(vorn_status_.error()); \
  } while (false)

// `ASSIGN_OR_RETURN(auto x, f());` declares x from the value or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL(VORN_CONCAT(vorn_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                         \
  if (!tmp) return ::tl::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
