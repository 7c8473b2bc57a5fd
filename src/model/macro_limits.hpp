#pragma once
// Limits a macro must respect wherever it is recorded, saved or imported.
#include <cstddef>

namespace drovanel {

inline constexpr std::size_t MAX_NAME_CHARS = 80;  // Unicode scalar values of a name
inline constexpr std::size_t MAX_ACTIONS = 500;    // top-level steps
// Recorded events of a macro: what a recording keeps, and what a save or an import accepts
// summed over its top-level recorded steps.
inline constexpr std::size_t MAX_RECORDED_EVENTS = 50'000;

}  // namespace drovanel
