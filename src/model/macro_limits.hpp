#pragma once
// Limits a macro must respect wherever it is saved or imported. The recorded-event cap,
// MAX_RECORDED_EVENTS, is the recorder's (record_filter.hpp).
#include <cstddef>

namespace drovanel {

inline constexpr std::size_t MAX_NAME_CHARS = 80;  // Unicode scalar values of a name
inline constexpr std::size_t MAX_ACTIONS = 500;    // top-level steps

}  // namespace drovanel
