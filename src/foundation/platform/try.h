#pragma once
// Propagates the failure of a std::expected expression out of the enclosing
// function (which returns a std::expected its error converts to); yields the
// value otherwise, nothing for std::expected<void, E>. Use it as a whole
// initializer or statement, never as one of several elements of a braced
// list: g++ does not destroy the elements already built when the statement
// expression returns from there.
#include <expected>
#include <utility>

#define LUMIVORA_TRY(expr)                                                                      \
  __extension__({                                                                               \
    auto lumivora_try_result_ = (expr);                                                         \
    if (!lumivora_try_result_) return std::unexpected(std::move(lumivora_try_result_).error()); \
    std::move(lumivora_try_result_).value();                                                    \
  })
