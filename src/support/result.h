// Error propagation for std::expected, in every layer: TRY(expr) yields the value of a successful
// result and returns its error, unchanged, from the enclosing function otherwise.
#pragma once

#include <expected>
#include <utility>

namespace quillfen::detail {

template <class T, class E>
T unwrap(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void unwrap(std::expected<void, E>&&) {}

}  // namespace quillfen::detail

// A GNU statement expression, so TRY can stand where a value is expected (GCC and Clang).
#define TRY(...)                                                                                \
  __extension__({                                                                               \
    auto quillfen_try_result_ = (__VA_ARGS__);                                                  \
    if (!quillfen_try_result_) return std::unexpected(std::move(quillfen_try_result_).error()); \
    ::quillfen::detail::unwrap(std::move(quillfen_try_result_));                                \
  })
