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
