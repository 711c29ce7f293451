// Failure propagation for std::expected: TRY(expr) yields the value or returns the error.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// Most internal functions fail with one user-facing message.
template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace base

// Evaluates to the value of a std::expected, or returns its error from the enclosing function.
#define TRY(...)                                                  \
  __extension__({                                                 \
    auto tv_try_result_ = (__VA_ARGS__);                          \
    if (!tv_try_result_) [[unlikely]]                             \
      return std::unexpected(std::move(tv_try_result_).error());  \
    std::move(tv_try_result_).value();                            \
  })

// For std::expected<void, E>.
#define TRY_VOID(...)                                             \
  do {                                                            \
    auto tv_try_result_ = (__VA_ARGS__);                          \
    if (!tv_try_result_) [[unlikely]]                             \
      return std::unexpected(std::move(tv_try_result_).error());  \
  } while (0)
