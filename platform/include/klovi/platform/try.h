// KLOVI_TRY: early return of the error of a std::expected.
//
//   KLOVI_TRY(fs.syncDir(dir));                   // std::expected<void, E>
//   auto file = KLOVI_TRY(fs.open(path, opts));   // std::expected<T, E>
//
// On error the enclosing function returns std::unexpected(error); its own
// return type must be constructible from std::unexpected<E>. On success the
// macro yields the value (moved out), or nothing for std::expected<void, E>.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace klovi::platform::internal {

// Returns by value: the expected dies at the end of the statement expression.
template <typename Expected>
typename std::remove_cvref_t<Expected>::value_type takeValue(Expected&& result) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<Expected>::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}

}  // namespace klovi::platform::internal

// A GNU statement expression: g++ and clang both take it, and it lets the
// macro be used as an expression.
#define KLOVI_TRY(expr)                                                   \
  ({                                                                      \
    auto&& klovi_try_result_ = (expr);                                    \
    if (!klovi_try_result_) {                                             \
      return std::unexpected(std::move(klovi_try_result_).error());       \
    }                                                                     \
    ::klovi::platform::internal::takeValue(std::move(klovi_try_result_)); \
  })
