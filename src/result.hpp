#pragma once
// Every fallible operation returns its value or a user-visible error text.
#include <expected>
#include <string>

namespace drovanel {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace drovanel

// TRY(expr) evaluates a Result or Status; on failure it returns the error from the enclosing
// function, otherwise it yields the value (nothing for a Status):
//   auto macro = TRY(store.find_macro(id));
//   TRY(store.save_settings(settings));
// A GNU statement expression (GCC and Clang); __extension__ keeps -Wpedantic quiet.
#define TRY(...)                                                                   \
  __extension__({                                                                  \
    auto drovanel_try_ = (__VA_ARGS__);                                            \
    if (!drovanel_try_) return ::drovanel::fail(std::move(drovanel_try_).error()); \
    *std::move(drovanel_try_);                                                     \
  })
